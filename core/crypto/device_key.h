#pragma once
// The device key: an Ed25519 private key as an 83-byte PKCS#8 v2 DER document
//   30 51 02 01 01 30 05 06 03 2b 65 70 04 22 04 20 | seed (32) | 81 21 00 | public key (32).
// Only this exact layout is accepted, with the public key matching the seed.

#include "core/crypto/aead.h"

namespace sorvel::core {

inline constexpr std::size_t kDeviceKeyLen = 83;
inline constexpr std::size_t kSignatureLen = 64;

// KeyDerivation "device key generation failed" when the random source fails.
CryptoResult<SecretBytes> generate_device_key();
// Deterministic Ed25519 signature; InvalidVaultKey "device key is not a valid Ed25519 PKCS#8
// key" for any other document.
CryptoResult<Bytes> sign_with_device_key(ByteView document, ByteView message);
// The public key at bytes 51..82, after the same checks as signing.
CryptoResult<Bytes> device_public_key(ByteView document);

}  // namespace sorvel::core
