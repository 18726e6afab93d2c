#include "app/ssh_keys/rsa_sign.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>

#include "core/crypto/openssl.h"
#include "core/util/thread.h"

namespace sorvel::ssh_agent {
namespace {

using core::ossl::Bn;
using core::ossl::BnCtx;
using core::ossl::MontCtx;

constexpr unsigned kUsesPerBlinding = 32;
constexpr std::size_t kKeysKept = 64;

// The DER DigestInfo heads of RFC 8017 section 9.2, note 1.
constexpr std::array<std::uint8_t, 19> kSha256Info = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                                       0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                       0x01, 0x05, 0x00, 0x04, 0x20};
constexpr std::array<std::uint8_t, 19> kSha512Info = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                                       0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                       0x03, 0x05, 0x00, 0x04, 0x40};

using core::ossl::error_text;

std::unexpected<std::string> unusable(std::string_view why) {
  return std::unexpected("RSA key unusable: " + std::string(why));
}
std::unexpected<std::string> failed(std::string_view why) {
  return std::unexpected("signing failed: " + std::string(why));
}

// A positive SSH mpint as a BIGNUM in secure memory, marked for constant-time use.
Bn secret_bn(ByteView mpint) {
  if (mpint.empty() || (mpint[0] & 0x80) != 0) return nullptr;
  Bn bn(BN_secure_new());
  if (!bn || !BN_bin2bn(mpint.data(), static_cast<int>(mpint.size()), bn.get()) ||
      BN_is_zero(bn.get()))
    return nullptr;
  BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
  return bn;
}

Bn new_bn() {
  Bn bn(BN_secure_new());
  if (bn) BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
  return bn;
}

}  // namespace

struct RsaBlindings::Key {
  Bn n, e;
  MontCtx mont_n;  // read only once made: shared by signatures on any thread
  std::mutex mutex;
  Bn a, ai;  // r^e and r^-1 modulo n, in Montgomery form; guarded by mutex
  unsigned uses = kUsesPerBlinding;  // of the pair; the first use makes one

  // This signature's pair, and the next use's: squares of this one, or a new pair when this
  // one has served its count.
  bool take(Bn& a_out, Bn& ai_out, BN_CTX* ctx) {
    std::lock_guard lock(mutex);
    if (uses >= kUsesPerBlinding) {
      if (!renew(ctx)) return false;
    } else if (!BN_mod_mul_montgomery(a.get(), a.get(), a.get(), mont_n.get(), ctx) ||
               !BN_mod_mul_montgomery(ai.get(), ai.get(), ai.get(), mont_n.get(), ctx)) {
      return false;
    }
    ++uses;
    a_out.reset(BN_dup(a.get()));
    ai_out.reset(BN_dup(ai.get()));
    return a_out && ai_out;
  }

 private:
  bool renew(BN_CTX* ctx) {
    Bn r = new_bn(), inverse = new_bn(), power = new_bn();
    if (!r || !inverse || !power) return false;
    for (int attempt = 0;; ++attempt) {
      if (attempt == 8 || !BN_priv_rand_range(r.get(), n.get())) return false;
      if (BN_is_zero(r.get())) continue;
      if (BN_mod_inverse(inverse.get(), r.get(), n.get(), ctx)) break;
      ERR_clear_error();  // r shares a factor with n: take another
    }
    if (!BN_mod_exp_mont_consttime(power.get(), r.get(), e.get(), n.get(), ctx, mont_n.get()))
      return false;
    a = new_bn();
    ai = new_bn();
    if (!a || !ai || !BN_to_montgomery(a.get(), power.get(), mont_n.get(), ctx) ||
        !BN_to_montgomery(ai.get(), inverse.get(), mont_n.get(), ctx))
      return false;
    uses = 0;
    return true;
  }
};

// One job at a time for a signature that holds it: the half modulo q, on its own numbers.
class RsaBlindings::Half {
 public:
  Half() : thread_([this](std::stop_token stop) { serve(stop); }) {}

  // Hands `job` over unless another signature holds the thread.
  bool start(std::function<bool()> job) {
    std::lock_guard lock(mutex_);
    if (held_) return false;
    held_ = true;
    job_ = std::move(job);
    wake_.notify_all();
    return true;
  }
  // The started job's success, once it has ended; the thread is free again.
  bool finish() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return done_.has_value(); });
    const bool ok = *done_;
    done_.reset();
    held_ = false;
    return ok;
  }

 private:
  void serve(std::stop_token stop) {
    core::set_thread_name("ssh-agent-rsa-half");
    std::unique_lock lock(mutex_);
    while (wake_.wait(lock, stop, [&] { return job_ != nullptr; })) {
      auto job = std::move(job_);
      lock.unlock();
      const bool ok = job();
      job = nullptr;
      lock.lock();
      job_ = nullptr;
      done_ = ok;
      wake_.notify_all();
    }
    lock.unlock();
    OPENSSL_thread_stop();
  }

  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool held_ = false;          // by a signature, from start to finish; guarded by mutex_
  std::function<bool()> job_;  // guarded by mutex_
  std::optional<bool> done_;   // the job's success until the signature takes it
  std::jthread thread_;        // last: stopped and joined before the rest goes
};

RsaBlindings::RsaBlindings(bool second_thread) : second_thread_(second_thread) {}
RsaBlindings::~RsaBlindings() = default;

RsaBlindings::Half* RsaBlindings::half() {
  if (!second_thread_) return nullptr;
  std::lock_guard lock(mutex_);
  if (!half_) {
    try {
      half_ = std::make_unique<Half>();
    } catch (const std::system_error&) {
      return nullptr;  // no thread to be had: both halves here
    }
  }
  return half_.get();
}

void RsaBlindings::clear() {
  std::lock_guard lock(mutex_);
  keys_.clear();
}

std::size_t RsaBlindings::size() const {
  std::lock_guard lock(mutex_);
  return keys_.size();
}

std::expected<Bytes, std::string> sign_rsa_pkcs1(const SshPrivateKey& key, ByteView data,
                                                 bool sha256, RsaBlindings& blindings) {
  const auto& f = key.fields;  // n, e, d, iqmp, p, q
  if (f.size() < 6) return unusable("the key has too few parts");
  Bn n = secret_bn(f[0].span()), e = secret_bn(f[1].span()), d = secret_bn(f[2].span()),
     p = secret_bn(f[4].span()), q = secret_bn(f[5].span());
  if (!n || !e || !d || !p || !q) return unusable("a component is not a positive integer");
  BnCtx ctx(BN_CTX_secure_new());
  if (!ctx) return failed(error_text("no memory"));

  // The CRT values come from p, q and d. The stored coefficient is taken only when it is the
  // inverse of q modulo p, which one product shows (it is then the one number it can be).
  Bn dp = new_bn(), dq = new_bn(), qinv = new_bn(), t = new_bn();
  if (!dp || !dq || !qinv || !t) return failed(error_text("no memory"));
  auto primes_fail = [&] { return unusable(error_text("the primes do not make a key")); };
  if (!BN_mul(t.get(), p.get(), q.get(), ctx.get())) return primes_fail();
  if (BN_cmp(t.get(), n.get()) != 0 || BN_is_one(p.get()) || BN_is_one(q.get()) ||
      !BN_is_odd(n.get()))
    return primes_fail();
  if (!BN_sub(t.get(), p.get(), BN_value_one()) || !BN_mod(dp.get(), d.get(), t.get(), ctx.get()) ||
      !BN_sub(t.get(), q.get(), BN_value_one()) || !BN_mod(dq.get(), d.get(), t.get(), ctx.get()))
    return primes_fail();
  bool stored_fits = false;
  if (Bn iqmp = secret_bn(f[3].span()); iqmp && BN_cmp(iqmp.get(), p.get()) < 0) {
    stored_fits = BN_mod_mul(t.get(), iqmp.get(), q.get(), p.get(), ctx.get()) && BN_is_one(t.get());
    if (stored_fits && !BN_copy(qinv.get(), iqmp.get())) return primes_fail();
  }
  if (!stored_fits && !BN_mod_inverse(qinv.get(), q.get(), p.get(), ctx.get())) return primes_fail();
  ERR_clear_error();

  // EMSA-PKCS1-v1_5: 00 01 FF..FF 00, the DigestInfo, the hash.
  const std::size_t k = static_cast<std::size_t>(BN_num_bytes(n.get()));
  const auto& info = sha256 ? kSha256Info : kSha512Info;
  const std::size_t hash_len = sha256 ? 32 : 64;
  if (k < info.size() + hash_len + 11) return failed("the modulus is too short for the hash");
  Bytes em(k, 0xFF);
  em[0] = 0x00;
  em[1] = 0x01;
  em[k - info.size() - hash_len - 1] = 0x00;
  std::copy(info.begin(), info.end(), em.end() - static_cast<std::ptrdiff_t>(info.size() + hash_len));
  unsigned int written = 0;
  static const std::uint8_t kEmpty = 0;
  if (!EVP_Digest(data.empty() ? &kEmpty : data.data(), data.size(),
                  em.data() + (k - hash_len), &written, sha256 ? EVP_sha256() : EVP_sha512(),
                  nullptr) ||
      written != hash_len)
    return failed(error_text("cannot hash"));
  Bn m(BN_bin2bn(em.data(), static_cast<int>(em.size()), nullptr));
  if (!m) return failed(error_text("no memory"));

  // By the modulus and exponent themselves: the blinding is of that public key alone.
  Bytes wire;
  put_string(wire, f[0].span());
  put_string(wire, f[1].span());
  std::string public_part(wire.begin(), wire.end());
  std::shared_ptr<RsaBlindings::Key> held;
  {
    std::lock_guard lock(blindings.mutex_);
    auto it = blindings.keys_.find(public_part);
    if (it == blindings.keys_.end()) {
      if (blindings.keys_.size() >= kKeysKept) blindings.keys_.clear();
      auto made = std::make_shared<RsaBlindings::Key>();
      made->n.reset(BN_dup(n.get()));
      made->e.reset(BN_dup(e.get()));
      made->mont_n.reset(BN_MONT_CTX_new());
      if (!made->n || !made->e || !made->mont_n ||
          !BN_MONT_CTX_set(made->mont_n.get(), made->n.get(), ctx.get()))
        return failed(error_text("no memory"));
      it = blindings.keys_.emplace(std::move(public_part), std::move(made)).first;
    }
    held = it->second;
  }
  Bn a, ai;
  if (!held->take(a, ai, ctx.get())) return failed(error_text("blinding"));

  // Blinded: c = m·r^e. Then s' = c^d by the CRT halves, as OpenSSL's own RSA code does, and
  // s = s'·r^-1.
  MontCtx mont_p(BN_MONT_CTX_new());
  Bn c = new_bn(), r1 = new_bn(), m1 = new_bn(), m2 = new_bn(), h = new_bn(), s = new_bn();
  if (!mont_p || !c || !r1 || !m1 || !m2 || !h || !s) return failed(error_text("no memory"));
  BN_MONT_CTX* mont_n = held->mont_n.get();
  if (!BN_mod_mul_montgomery(c.get(), m.get(), a.get(), mont_n, ctx.get()))
    return failed(error_text("the private operation failed"));
  // m2 = c^dq mod q, on numbers of its own: the second thread's when it is free.
  Bn c_q(BN_dup(c.get()));
  if (!c_q) return failed(error_text("no memory"));
  BN_set_flags(c_q.get(), BN_FLG_CONSTTIME);
  auto half_q = [&]() -> bool {
    BnCtx own(BN_CTX_secure_new());
    MontCtx mont_q(BN_MONT_CTX_new());
    Bn r = new_bn();
    const bool ok = own && mont_q && r && BN_MONT_CTX_set(mont_q.get(), q.get(), own.get()) &&
                    BN_mod(r.get(), c_q.get(), q.get(), own.get()) &&
                    BN_mod_exp_mont_consttime(m2.get(), r.get(), dq.get(), q.get(), own.get(),
                                              mont_q.get());
    if (!ok) ERR_clear_error();
    return ok;
  };
  RsaBlindings::Half* helper = blindings.half();
  const bool handed = helper && helper->start(half_q);
  const bool p_ok =
      BN_MONT_CTX_set(mont_p.get(), p.get(), ctx.get()) &&
      BN_mod(r1.get(), c.get(), p.get(), ctx.get()) &&
      BN_mod_exp_mont_consttime(m1.get(), r1.get(), dp.get(), p.get(), ctx.get(), mont_p.get());
  const bool q_ok = handed ? helper->finish() : half_q();
  if (!p_ok || !q_ok || !BN_sub(h.get(), m1.get(), m2.get()) ||
      (BN_is_negative(h.get()) && !BN_add(h.get(), h.get(), p.get())) ||
      !BN_mul(r1.get(), h.get(), qinv.get(), ctx.get()) ||
      !BN_mod(h.get(), r1.get(), p.get(), ctx.get()) ||
      (BN_is_negative(h.get()) && !BN_add(h.get(), h.get(), p.get())) ||
      !BN_mul(r1.get(), h.get(), q.get(), ctx.get()) || !BN_add(c.get(), r1.get(), m2.get()) ||
      !BN_mod_mul_montgomery(s.get(), c.get(), ai.get(), mont_n, ctx.get()))
    return failed(error_text("the private operation failed"));

  // Checked with the public key before it leaves: a fault never answers as a signature.
  Bn check(BN_new());
  if (!check || !BN_mod_exp_mont(check.get(), s.get(), held->e.get(), held->n.get(), ctx.get(),
                                 mont_n) ||
      BN_cmp(check.get(), m.get()) != 0)
    return failed(error_text("the signature does not verify"));
  Bytes out(k);
  if (BN_bn2binpad(s.get(), out.data(), static_cast<int>(k)) != static_cast<int>(k))
    return failed(error_text("encoding"));
  return out;
}

}  // namespace sorvel::ssh_agent
