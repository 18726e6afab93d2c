#pragma once
// Binary formats that carry sealed data outside pages. Each begins with a marker that is also
// the associated data of its AES-256-GCM seal, so marker and header bytes are authenticated:
//   sealed attachment  "SORVEL-SEALED-1\n" (16) | nonce (12) | content sealed (n + 16)
//   wrapped key        "SORVEL-WRAPPED-KEY-1" (20) | nonce (12) | key sealed (n + 16)
//   bundle envelope    "SSYNC1" | version 1 | type (1 incremental, 2 snapshot) | nonce (12) |
//                      id (8, cut or zero-padded) | 4 zero bytes | bundle sealed (n + 16);
//                      the whole 32-byte header is the associated data.
// Keys must be 32 bytes.

#include <cstdint>
#include <string_view>

#include "core/crypto/aead.h"

namespace sorvel::core {

inline constexpr std::string_view kSealedMagic{"SORVEL-SEALED-1\n", 16};
inline constexpr std::string_view kWrappedKeyMagic = "SORVEL-WRAPPED-KEY-1";
inline constexpr std::string_view kEnvelopeMagic = "SSYNC1";
inline constexpr std::uint8_t kBundleIncremental = 1;
inline constexpr std::uint8_t kBundleSnapshot = 2;

CryptoResult<Bytes> seal_attachment(ByteView master_key, ByteView content);
// InvalidVaultKey "not a sealed attachment" without the full magic; Decryption otherwise.
CryptoResult<Bytes> open_attachment(ByteView master_key, ByteView sealed);
// True when the bytes begin with the sealed-attachment magic.
bool is_sealed_attachment(ByteView bytes);

CryptoResult<Bytes> wrap_key(ByteView wrapping_key, ByteView key);
// InvalidVaultKey "not a wrapped key" when shorter than 32 bytes or without the magic.
CryptoResult<SecretBytes> open_wrapped_key(ByteView wrapping_key, ByteView wrapped);

// Any seal failure is Encryption "bundle encryption failed" (nonce failure excepted).
CryptoResult<Bytes> seal_bundle_envelope(ByteView group_key, ByteView bundle,
                                         std::uint8_t bundle_type, ByteView bundle_id);
struct OpenedBundle {
  Bytes bundle;
  std::uint8_t type;
};
// Checks in order: length (Decryption), magic, version, type (Encryption texts), then the tag.
CryptoResult<OpenedBundle> open_bundle_envelope(ByteView group_key, ByteView envelope);

// Argon2id of the password with salt = SHA-256(fixed 18-byte label | group id)[0..16].
CryptoResult<SecretBytes> derive_sync_group_key(std::string_view password,
                                                std::string_view group_id);

}  // namespace sorvel::core
