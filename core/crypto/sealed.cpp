/*
 * Seals and opens three binary formats through the AEAD functions and derives a sync group's key
 * from a password. Attachments and wrapped keys share one sealing helper, while bundles build a
 * fixed header that is authenticated as a whole. The open functions check length and marker before
 * slicing, then leave it to aead_open to decide whether key and contents match.
 */
#include "core/crypto/sealed.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "core/crypto/kdf.h"

namespace sorvel::core {

namespace {

// Never change: every sync group's key depends on it.
constexpr std::string_view kGroupSaltLabel = "sorvel-sync-group:";
// The label is hashed in front of the group id, so a change of length would give every group
// another salt.
static_assert(kGroupSaltLabel.size() == 18);
// Marker at 0 to 5, version at 6, type at 7, nonce at 8 to 19, id at 20 to 27, zeros at 28 to 31.
constexpr std::size_t kEnvelopeHeaderLen = 32;

// The size test must come first: std::equal walks the whole magic and would read past the end of a
// shorter input.
bool starts_with(ByteView bytes, std::string_view magic) {
  return bytes.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// The magic is both written in front and passed as associated data, so bytes sealed under one
// marker do not open under another, even with the same key. The nonce is stored unencrypted
// because opening needs it.
CryptoResult<Bytes> seal_with_magic(ByteView key, std::string_view magic, ByteView content) {
  auto nonce = random_nonce();
  if (!nonce) return std::unexpected(nonce.error());
  auto sealed = aead_seal(key, *nonce, as_bytes(magic), content);
  if (!sealed) return std::unexpected(sealed.error());
  Bytes out;
  out.reserve(magic.size() + kNonceLen + sealed->size());
  out.insert(out.end(), magic.begin(), magic.end());
  out.insert(out.end(), nonce->begin(), nonce->end());
  out.insert(out.end(), sealed->begin(), sealed->end());
  return out;
}

}  // namespace

CryptoResult<Bytes> seal_attachment(ByteView master_key, ByteView content) {
  return seal_with_magic(master_key, kSealedMagic, content);
}

bool is_sealed_attachment(ByteView bytes) { return starts_with(bytes, kSealedMagic); }

CryptoResult<Bytes> open_attachment(ByteView master_key, ByteView sealed) {
  if (!is_sealed_attachment(sealed))
    return std::unexpected(CryptoError::invalid_vault_key("not a sealed attachment"));
  // 16 + 12 - 1 = 27, so 28 bytes is the least that passes; both subspan calls then stay in range.
  if (sealed.size() <= kSealedMagic.size() + kNonceLen - 1)
    return std::unexpected(CryptoError::decryption());
  auto plain = aead_open(master_key, sealed.subspan(kSealedMagic.size(), kNonceLen),
                         as_bytes(kSealedMagic), sealed.subspan(kSealedMagic.size() + kNonceLen));
  if (!plain) return std::unexpected(plain.error());
  // Copies the plaintext out of the SecretBytes into ordinary Bytes; open_wrapped_key hands the
  // SecretBytes on instead.
  return Bytes(plain->span().begin(), plain->span().end());
}

CryptoResult<Bytes> wrap_key(ByteView wrapping_key, ByteView key) {
  return seal_with_magic(wrapping_key, kWrappedKeyMagic, key);
}

CryptoResult<SecretBytes> open_wrapped_key(ByteView wrapping_key, ByteView wrapped) {
  if (wrapped.size() < kWrappedKeyMagic.size() + kNonceLen ||
      !starts_with(wrapped, kWrappedKeyMagic))
    return std::unexpected(CryptoError::invalid_vault_key("not a wrapped key"));
  return aead_open(wrapping_key, wrapped.subspan(kWrappedKeyMagic.size(), kNonceLen),
                   as_bytes(kWrappedKeyMagic),
                   wrapped.subspan(kWrappedKeyMagic.size() + kNonceLen));
}

CryptoResult<Bytes> seal_bundle_envelope(ByteView group_key, ByteView bundle,
                                         std::uint8_t bundle_type, ByteView bundle_id) {
  auto nonce = random_nonce();
  if (!nonce) return std::unexpected(nonce.error());
  // Starting from 32 zero bytes pads a short id and fills the last four bytes.
  Bytes out(kEnvelopeHeaderLen, 0);
  std::copy(kEnvelopeMagic.begin(), kEnvelopeMagic.end(), out.begin());
  out[6] = 1;
  // Written as given; open_bundle_envelope accepts only the incremental and snapshot values.
  out[7] = bundle_type;
  std::copy(nonce->begin(), nonce->end(), out.begin() + 8);
  std::copy_n(bundle_id.begin(), std::min<std::size_t>(bundle_id.size(), 8), out.begin() + 20);
  // The header must be complete here, since opening authenticates these same bytes. Appending
  // comes after the call because it may move the buffer the view points into.
  auto sealed = aead_seal(group_key, *nonce, ByteView(out.data(), kEnvelopeHeaderLen), bundle);
  if (!sealed) return std::unexpected(CryptoError::encryption("bundle encryption failed"));
  out.insert(out.end(), sealed->begin(), sealed->end());
  return out;
}

CryptoResult<OpenedBundle> open_bundle_envelope(ByteView group_key, ByteView envelope) {
  // 32 + 16 - 1 = 47: the smallest envelope accepted is 48 bytes, an empty bundle. The fixed
  // offsets read below rely on this check.
  if (envelope.size() <= kEnvelopeHeaderLen + kTagLen - 1)
    return std::unexpected(CryptoError::decryption());
  if (!starts_with(envelope, kEnvelopeMagic))
    return std::unexpected(CryptoError::encryption("invalid bundle magic"));
  if (envelope[6] != 1)
    return std::unexpected(
        CryptoError::encryption(fmt::format("unsupported bundle version: {}", envelope[6])));
  std::uint8_t type = envelope[7];
  // Not yet authenticated at this point: a type changed from 1 to 2 passes here and fails at the
  // tag.
  if (type != kBundleIncremental && type != kBundleSnapshot)
    return std::unexpected(
        CryptoError::encryption(fmt::format("unknown bundle type byte: 0x{:02x}", type)));
  auto plain = aead_open(group_key, envelope.subspan(8, kNonceLen),
                         envelope.first(kEnvelopeHeaderLen), envelope.subspan(kEnvelopeHeaderLen));
  if (!plain) return std::unexpected(plain.error());
  return OpenedBundle{Bytes(plain->span().begin(), plain->span().end()), type};
}

CryptoResult<SecretBytes> derive_sync_group_key(std::string_view password,
                                                std::string_view group_id) {
  // Hashing label and id gives a 16-byte salt for an id of any length, and the same salt each time
  // for the same group.
  std::string label(kGroupSaltLabel);
  label += group_id;
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(label.data()), label.size(), digest.data());
  return derive_key(password, ByteView(digest.data(), 16));
}

}  // namespace sorvel::core
