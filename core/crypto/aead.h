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

// The sealing of encrypt_with_random_nonce done piece by piece, for a large text whose head is
// known before its tail: the nonce, then each piece's ciphertext as it is fed, then the tag.
// Concatenated they are the message encrypt_with_random_nonce gives for the whole text under
// that nonce. Move-only; one text per value.
class StreamingSeal {
 public:
  // A fresh nonce from the OS random source; "invalid key" for a key that is not 32 bytes.
  static CryptoResult<StreamingSeal> begin(ByteView key);
  StreamingSeal(StreamingSeal&&) noexcept;
  StreamingSeal& operator=(StreamingSeal&&) noexcept;
  ~StreamingSeal();

  const std::array<std::uint8_t, kNonceLen>& nonce() const { return nonce_; }
  // Seals `piece` into `out` (as many bytes; `out` may be `piece` itself).
  CryptoResult<void> update(ByteView piece, std::uint8_t* out);
  // The tag over everything fed; nothing may be fed after it.
  CryptoResult<std::array<std::uint8_t, kTagLen>> finish();

 private:
  struct Ctx;
  explicit StreamingSeal(Ctx* ctx) : ctx_(ctx) {}
  Ctx* ctx_ = nullptr;  // owned; null once moved from
  std::array<std::uint8_t, kNonceLen> nonce_{};
};

// The encrypted text value of `text` (4 * ceil((n + 28) / 3) characters).
CryptoResult<std::string> encrypt_string(ByteView key, std::string_view text);
// Base64 on a malformed value; Decryption when too short, forged or not UTF-8.
CryptoResult<SecretString> decrypt_string(ByteView key, std::string_view value);

}  // namespace sorvel::core
