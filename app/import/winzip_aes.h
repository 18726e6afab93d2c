#pragma once
// WinZip AES for ZIP entries, both ways: the keys derived from the password and the entry's
// salt (PBKDF2-HMAC-SHA1, 1,000 rounds), AES in counter mode with a little-endian counter from
// 1, and the first 10 bytes of HMAC-SHA1 over the ciphertext as the entry's authentication
// code. An entry's data is salt, 2-byte password verifier, ciphertext, authentication code.
// One cipher serves entry after entry; `start` begins the next.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace sorvel {

inline constexpr std::size_t kWinZipAesCodeSize = 10;

// Salt and key sizes of the three strengths (1: AES-128, 2: AES-192, 3: AES-256).
constexpr std::size_t winzip_aes_salt_size(int strength) {
  return 4 + 4 * static_cast<std::size_t>(strength);
}
constexpr std::size_t winzip_aes_key_size(int strength) {
  return 8 + 8 * static_cast<std::size_t>(strength);
}

class WinZipAes {
 public:
  WinZipAes();
  ~WinZipAes();
  WinZipAes(const WinZipAes&) = delete;
  WinZipAes& operator=(const WinZipAes&) = delete;

  // Derives the keys for one entry; `verifier` receives the password verifier. False when
  // the strength is not 1 to 3 or a primitive failed.
  bool start(std::string_view password, std::span<const std::uint8_t> salt, int strength,
             std::array<std::uint8_t, 2>& verifier);
  // In place, piece after piece of one entry, in order.
  bool encrypt(std::span<std::uint8_t> data);
  bool decrypt(std::span<std::uint8_t> data);
  // The authentication code over every ciphertext byte since `start`.
  bool finish(std::array<std::uint8_t, kWinZipAesCodeSize>& code);

 private:
  bool crypt(std::span<std::uint8_t> data);
  bool mac(std::span<const std::uint8_t> data);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sorvel
