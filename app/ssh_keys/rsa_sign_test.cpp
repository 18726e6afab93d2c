#include "app/ssh_keys/rsa_sign.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <string>
#include <thread>
#include <vector>

#include "core/crypto/openssl.h"

namespace sorvel::ssh_agent {
namespace {

using core::ossl::Bn;
using core::ossl::MdCtx;
using core::ossl::Pkey;

// A BIGNUM as an SSH mpint's bytes (a zero byte before a set top bit).
core::SecretBytes mpint(const BIGNUM* bn) {
  Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)) + 1, 0);
  BN_bn2bin(bn, out.data() + 1);
  if ((out[1] & 0x80) == 0) out.erase(out.begin());
  return core::SecretBytes(out);
}

Bn param(const EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(key, name, &bn);
  return Bn(bn);
}

// An RSA key of OpenSSL's making, in the container's field order: n, e, d, iqmp, p, q.
struct TestKey {
  Pkey reference;
  SshPrivateKey key;
  explicit TestKey(int bits) : reference(EVP_RSA_gen(static_cast<unsigned>(bits))) {
    key.kind = SshKeyKind::Rsa;
    for (const char* name : {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D,
                             OSSL_PKEY_PARAM_RSA_COEFFICIENT1, OSSL_PKEY_PARAM_RSA_FACTOR1,
                             OSSL_PKEY_PARAM_RSA_FACTOR2})
      key.fields.push_back(mpint(param(reference.get(), name).get()));
  }
  // OpenSSL's own signature of the same bytes: PKCS#1 v1.5 is deterministic.
  Bytes expected(const std::string& data, bool sha256) const {
    MdCtx ctx(EVP_MD_CTX_new());
    std::size_t len = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    EVP_DigestSignInit(ctx.get(), nullptr, sha256 ? EVP_sha256() : EVP_sha512(), nullptr,
                       reference.get());
    EVP_DigestSign(ctx.get(), nullptr, &len, in, data.size());
    Bytes sig(len);
    EVP_DigestSign(ctx.get(), sig.data(), &len, in, data.size());
    sig.resize(len);
    return sig;
  }
};

// `key` with field `i` replaced by `value`.
SshPrivateKey with_field(const SshPrivateKey& key, std::size_t i, const core::SecretBytes& value) {
  SshPrivateKey out;
  out.kind = key.kind;
  for (std::size_t j = 0; j < key.fields.size(); ++j)
    out.fields.push_back(j == i ? value.clone() : key.fields[j].clone());
  return out;
}

ByteView bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(RsaSign, SignaturesAreOpenSslsByteForByteAcrossBlindingRenewals) {
  TestKey small(1024), usual(2048);
  // The primes swapped (so q > p for the CRT) with the coefficient left as stored, which then
  // is not q's inverse modulo p and must be computed.
  TestKey swapped(1024);
  std::swap(swapped.key.fields[4], swapped.key.fields[5]);
  // The CRT halves on two threads, and both on the signing thread.
  RsaBlindings two_threads, one_thread(false);
  for (RsaBlindings* blindings : {&two_threads, &one_thread}) {
    for (TestKey* k : {&small, &usual, &swapped}) {
      for (const bool sha256 : {true, false}) {
        // More signatures than one blinding pair serves.
        for (int i = 0; i < 40; ++i) {
          const std::string data = i == 0 ? std::string() : "data " + std::to_string(i);
          auto sig = sign_rsa_pkcs1(k->key, bytes(data), sha256, *blindings);
          ASSERT_TRUE(sig) << sig.error();
          ASSERT_EQ(*sig, k->expected(data, sha256)) << i << (sha256 ? " sha256" : " sha512");
        }
      }
    }
    EXPECT_EQ(blindings->size(), 3u);
    blindings->clear();
    EXPECT_EQ(blindings->size(), 0u);
  }
}

TEST(RsaSign, SeveralThreadsShareOneKeysBlinding) {
  TestKey k(1024);
  RsaBlindings blindings;
  std::vector<std::jthread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string data = std::to_string(t) + "/" + std::to_string(i);
        auto sig = sign_rsa_pkcs1(k.key, bytes(data), true, blindings);
        if (!sig || *sig != k.expected(data, true)) ++wrong[t];
      }
    });
  threads.clear();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(RsaSign, KeysThatDoNotHoldTogetherAreRefused) {
  TestKey k(1024), other(1024), tiny(512);
  RsaBlindings blindings;
  auto sign = [&](const SshPrivateKey& key, bool sha256 = true) {
    auto sig = sign_rsa_pkcs1(key, bytes("data"), sha256, blindings);
    return sig ? std::string("signed") : sig.error();
  };
  EXPECT_EQ(sign(with_field(k.key, 2, other.key.fields[2])),
            "signing failed: the signature does not verify");
  EXPECT_EQ(sign(with_field(k.key, 4, other.key.fields[4])),
            "RSA key unusable: the primes do not make a key");
  EXPECT_EQ(sign(with_field(k.key, 2, core::SecretBytes(Bytes{0x80, 1}))),
            "RSA key unusable: a component is not a positive integer");
  // 512 bits hold a SHA-256 DigestInfo but not a SHA-512 one.
  EXPECT_EQ(sign(tiny.key, true), "signed");
  EXPECT_EQ(sign(tiny.key, false), "signing failed: the modulus is too short for the hash");
  // A good key still signs with the blinding the refused ones left behind.
  EXPECT_EQ(sign(k.key), "signed");
}

}  // namespace
}  // namespace sorvel::ssh_agent
