#pragma once
// Password-derived keys and fresh master keys. The Argon2id cost (v0x13, 64 MiB, 3 passes,
// 4 lanes on 4 threads, 32-byte output) is part of every key format: changing any parameter
// makes every existing key file unreadable.

#include <cstdint>

#include "core/crypto/aead.h"

namespace sorvel::core {

inline constexpr std::uint32_t kArgonMemoryKib = 65536;
inline constexpr std::uint32_t kArgonPasses = 3;
inline constexpr std::uint32_t kArgonLanes = 4;

// KeyDerivation with the derivation's own message for a refused salt (shorter than 8 bytes)
// or an oversized input. The password bytes are used as given, without normalisation.
CryptoResult<SecretBytes> derive_key(ByteView password, ByteView salt);
inline CryptoResult<SecretBytes> derive_key(std::string_view password, ByteView salt) {
  return derive_key(as_bytes(password), salt);
}

// 32 random bytes; Encryption "master key generation failed" when the random source fails.
CryptoResult<SecretBytes> generate_master_key();

}  // namespace sorvel::core
