#pragma once
// AES-256-GCM sealing and opening, and the encrypted text value: the padded standard Base64 of
// nonce (12) | ciphertext | tag (16) under a 32-byte key without associated data. Stateless;
// safe on any thread. Nothing unauthenticated is ever returned.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/crypto_error.h"
#include "core/util/secret.h"

namespace sorvel::core {

inline constexpr std::size_t kKeyLen = 32;
inline constexpr std::size_t kNonceLen = 12;
inline constexpr std::size_t kTagLen = 16;

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// ciphertext | tag. Encryption "invalid key" for a key that is not 32 bytes.
CryptoResult<Bytes> aead_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);
// Every failure (bad key length, input shorter than the tag, tag mismatch) is Decryption.
CryptoResult<SecretBytes> aead_open(ByteView key, ByteView nonce, ByteView aad, ByteView sealed);

// A fresh 12-byte nonce from the OS random source; Encryption "nonce generation failed".
CryptoResult<std::array<std::uint8_t, kNonceLen>> random_nonce();
// nonce | ciphertext | tag, no associated data.
CryptoResult<Bytes> encrypt_with_random_nonce(ByteView key, ByteView plaintext);
// Opens nonce | ciphertext | tag; Decryption when shorter than 28 bytes.
CryptoResult<SecretBytes> decrypt_nonce_prefixed(ByteView key, ByteView message);

// The same two where the message lies, for large texts that should not be copied. Sealing:
// `message` is kNonceLen free bytes, the plain text, kTagLen free bytes; a fresh nonce and the
// tag are written into the free bytes and the text is sealed over itself. Opening: the text is
// opened over itself (at message.data() + kNonceLen, message.size() - kNonceLen - kTagLen
// bytes); on any failure those bytes are unauthenticated and must be wiped, not read.
CryptoResult<void> encrypt_with_random_nonce_in_place(ByteView key, std::span<std::uint8_t> message);
CryptoResult<void> decrypt_nonce_prefixed_in_place(ByteView key, std::span<std::uint8_t> message);

// The encrypted text value of `text` (4 * ceil((n + 28) / 3) characters).
CryptoResult<std::string> encrypt_string(ByteView key, std::string_view text);
// Base64 on a malformed value; Decryption when too short, forged or not UTF-8.
CryptoResult<SecretString> decrypt_string(ByteView key, std::string_view value);

}  // namespace sorvel::core
