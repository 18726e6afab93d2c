/*
 * Builds, checks and uses the fixed-layout Ed25519 document through OpenSSL. Generation draws a
 * seed into the document, derives the public key from it and fills in the remaining fields.
 * Signing and public-key export both pass through checked_key first, so neither works on a
 * document whose two halves disagree.
 */
#include "core/crypto/device_key.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/util/random.h"

namespace sorvel::core {

namespace {

constexpr std::array<std::uint8_t, 16> kPrefix = {0x30, 0x51, 0x02, 0x01, 0x01, 0x30, 0x05, 0x06,
                                                  0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
constexpr std::array<std::uint8_t, 3> kPublicTag = {0x81, 0x21, 0x00};
// The offsets add up: 16 prefix bytes, a 32-byte seed ending at 48, 3 tag bytes ending at 51, and
// a 32-byte public key ending at 83.
constexpr std::size_t kSeedAt = 16;
constexpr std::size_t kPublicAt = 51;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Null when OpenSSL refuses the seed, so callers test the result before using it.
Pkey key_from_seed(ByteView seed) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

// len goes in as the buffer's capacity and comes back as the number of bytes written.
bool public_of(EVP_PKEY* key, std::array<std::uint8_t, 32>& out) {
  std::size_t len = out.size();
  return EVP_PKEY_get_raw_public_key(key, out.data(), &len) == 1 && len == out.size();
}

CryptoError invalid_document() {
  return CryptoError::invalid_vault_key("device key is not a valid Ed25519 PKCS#8 key");
}

// The seed's key, when the document is exactly our layout and its public key is the seed's.
Pkey checked_key(ByteView doc) {
  // The length test must stay first: it short-circuits, which keeps the later comparisons and
  // subspans in range.
  if (doc.size() != kDeviceKeyLen || !std::equal(kPrefix.begin(), kPrefix.end(), doc.begin()) ||
      !std::equal(kPublicTag.begin(), kPublicTag.end(), doc.begin() + 48))
    return nullptr;
  Pkey key = key_from_seed(doc.subspan(kSeedAt, 32));
  std::array<std::uint8_t, 32> pub{};
  if (!key || !public_of(key.get(), pub)) return nullptr;
  // Without this comparison device_public_key could return a key that does not verify signatures
  // made from the seed.
  if (!constant_time_eq(ByteView(pub), doc.subspan(kPublicAt, 32))) return nullptr;
  return key;
}

}  // namespace

CryptoResult<SecretBytes> generate_device_key() {
  SecretBytes doc(kDeviceKeyLen);
  std::copy(kPrefix.begin(), kPrefix.end(), doc.data());
  if (!fill_random(doc.span().subspan(kSeedAt, 32)))
    return std::unexpected(CryptoError::key_derivation("device key generation failed"));
  Pkey key = key_from_seed(doc.span().subspan(kSeedAt, 32));
  std::array<std::uint8_t, 32> pub{};
  if (!key || !public_of(key.get(), pub))
    return std::unexpected(CryptoError::key_derivation("device key generation failed"));
  std::copy(kPublicTag.begin(), kPublicTag.end(), doc.data() + 48);
  std::copy(pub.begin(), pub.end(), doc.data() + kPublicAt);
  return doc;
}

CryptoResult<Bytes> sign_with_device_key(ByteView document, ByteView message) {
  Pkey key = checked_key(document);
  if (!key) return std::unexpected(invalid_document());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  Bytes sig(kSignatureLen);
  std::size_t len = sig.size();
  // An empty view may carry a null pointer, so an empty message is passed as this byte's address
  // with length 0.
  static const std::uint8_t kEmpty = 0;
  // Ed25519 does its own hashing, so the digest argument must be null.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, message.empty() ? &kEmpty : message.data(),
                     message.size()) != 1 ||
      len != kSignatureLen)
    return std::unexpected(invalid_document());
  return sig;
}

CryptoResult<Bytes> device_public_key(ByteView document) {
  if (!checked_key(document)) return std::unexpected(invalid_document());
  // checked_key has fixed the length at 83, so this range is exactly 32 bytes.
  return Bytes(document.begin() + kPublicAt, document.end());
}

}  // namespace sorvel::core
