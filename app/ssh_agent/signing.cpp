/*
 * Signs a message with a parsed private key and returns the result as an SSH signature blob. The
 * key's kind selects the path: Ed25519 and ECDSA build an OpenSSL key for the one call and share a
 * signing helper, while RSA goes to sign_rsa_pkcs1 with its blinding state. ECDSA needs one step
 * more, since OpenSSL yields DER where SSH wants two mpints. Every successful path ends by joining
 * algorithm name and signature bytes; failures come back as text.
 */
#include "app/ssh_agent/signing.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <limits>
#include <memory>

#include "app/ssh_agent/protocol.h"
#include "core/crypto/openssl.h"

namespace sorvel::ssh_agent {
namespace {

using core::ossl::Bn;
using core::ossl::BnCtx;
using core::ossl::EcdsaSig;
using core::ossl::MdCtx;
using core::ossl::ParamBld;
using core::ossl::Params;
using core::ossl::Pkey;
using core::ossl::PkeyCtx;

using core::ossl::error_text;

// A positive SSH mpint as a BIGNUM.
Bn positive_bn(ByteView mpint) {
  // An mpint is signed, so a set top bit means negative: 80 is -128, 00 80 is 128. BN_bin2bn reads
  // unsigned and would take both as 128, hence the check beforehand. Zero written as 00 bytes is
  // caught by BN_is_zero below.
  if (mpint.empty() || (mpint[0] & 0x80) != 0) return nullptr;
  Bn bn(BN_secure_new());
  if (!bn || !BN_bin2bn(mpint.data(), static_cast<int>(mpint.size()), bn.get()) || BN_is_zero(bn.get()))
    return nullptr;
  return bn;
}

Pkey key_from_params(const char* type, OSSL_PARAM* params) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params) != 1)
    return nullptr;
  return Pkey(key);
}

// The public half is worked out from the seed at every signature, never taken from the
// container: a key whose stored public halves agreed with each other but not with its seed would
// sign under a public key not its own, and two such signatures of one message give the seed away.
Pkey ed25519_key(const SshPrivateKey& key) {
  // Reads just the seed, the first 32 bytes of fields[1]; the stored public half starts at offset
  // 32. The field must hold at least 32 bytes on entry.
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.fields[1].data(), 32));
}

// The caller picks `group` from the key's kind; the curve name in f[0] is not consulted.
std::expected<Pkey, std::string> ec_key(const SshPrivateKey& key, const char* group) {
  const auto& f = key.fields;  // curve, point, d
  Bn d = positive_bn(f[2].span());
  if (!d) return std::unexpected("signing failed: the private scalar is not a positive integer");
  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!bld ||
      !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, f[1].data(), f[1].size()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()))
    return std::unexpected("signing failed: " + error_text("parameters"));
  // The builder holds pointers to the pushed values until this call copies them, so `d` and the
  // key's fields must outlive it.
  Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  Pkey pkey = params ? key_from_params("EC", params.get()) : nullptr;
  if (!pkey) return std::unexpected("signing failed: " + error_text("EC key not accepted"));
  return pkey;
}

// `md` is null for Ed25519, which does its own hashing and works only through the one-shot
// EVP_DigestSign.
std::expected<Bytes, std::string> digest_sign(EVP_PKEY* key, const EVP_MD* md, ByteView data) {
  MdCtx ctx(EVP_MD_CTX_new());
  std::size_t len = 0;
  static const std::uint8_t kEmpty = 0;
  // An empty view may carry a null pointer; this passes a valid address with length 0.
  const std::uint8_t* in = data.empty() ? &kEmpty : data.data();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, in, data.size()) != 1)
    return std::unexpected("signing failed: " + error_text("cannot sign"));
  // The first call gave an upper bound, the second sets the true length. A P-256 DER signature has
  // a bound of 72 bytes but often takes 70 or 71, so the tail must be cut.
  Bytes sig(len);
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, in, data.size()) != 1)
    return std::unexpected("signing failed: " + error_text("cannot sign"));
  sig.resize(len);
  return sig;
}

std::expected<Bytes, std::string> signature_blob(std::string_view algorithm, ByteView sig) {
  Bytes blob;
  if (!put_string(blob, algorithm) || !put_string(blob, sig))
    return std::unexpected("signature encoding failed: longer than a string can hold");
  return blob;
}

// DER (r, s) as the two mpints of an SSH ECDSA signature.
std::expected<Bytes, std::string> ecdsa_wire(const Bytes& der) {
  const unsigned char* p = der.data();
  // d2i_ECDSA_SIG advances the pointer it is given, hence the separate `p`.
  EcdsaSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  if (!sig) return std::unexpected("signature encoding failed: " + error_text("bad DER"));
  Bytes out;
  // r and s are borrowed from `sig`, which must stay alive through the loop.
  for (const BIGNUM* bn : {ECDSA_SIG_get0_r(sig.get()), ECDSA_SIG_get0_s(sig.get())}) {
    Bytes mag(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, mag.data());
    put_mpint(out, mag);
  }
  return out;
}

}  // namespace

std::expected<Bytes, std::string> sign_agent_data(const SshPrivateKey& key, ByteView data,
                                                  std::uint32_t flags, RsaBlindings* blindings) {
  switch (key.kind) {
    case SshKeyKind::Ed25519: {
      Pkey pkey = ed25519_key(key);
      if (!pkey) return std::unexpected("signing failed: " + error_text("Ed25519 key not accepted"));
      auto sig = digest_sign(pkey.get(), nullptr, data);
      if (!sig) return std::unexpected(sig.error());
      return signature_blob("ssh-ed25519", *sig);
    }
    case SshKeyKind::Rsa: {
      // SHA-256 is used only when its flag is set without the SHA-512 one; both or neither give
      // SHA-512.
      const bool sha256 = (flags & (kRsaSha2_256 | kRsaSha2_512)) == kRsaSha2_256;
      RsaBlindings once(/*second_thread=*/false);
      auto sig = sign_rsa_pkcs1(key, data, sha256, blindings ? *blindings : once);
      if (!sig) return std::unexpected(sig.error());
      return signature_blob(sha256 ? "rsa-sha2-256" : "rsa-sha2-512", *sig);
    }
    case SshKeyKind::EcdsaP256:
    case SshKeyKind::EcdsaP384: {
      const bool p256 = key.kind == SshKeyKind::EcdsaP256;
      auto pkey = ec_key(key, p256 ? "P-256" : "P-384");
      if (!pkey) return std::unexpected(pkey.error());
      auto der = digest_sign(pkey->get(), p256 ? EVP_sha256() : EVP_sha384(), data);
      if (!der) return std::unexpected(der.error());
      auto wire = ecdsa_wire(*der);
      if (!wire) return std::unexpected(wire.error());
      return signature_blob(key.public_key.algorithm, *wire);
    }
    default:
      return std::unexpected("signing failed: " + key.public_key.algorithm +
                             " keys do not sign here");
  }
}

}  // namespace sorvel::ssh_agent
