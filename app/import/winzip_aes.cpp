#include "app/import/winzip_aes.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <vector>

#include "core/crypto/pbkdf2_sha1.h"

namespace sorvel {

namespace {
constexpr std::size_t kBlock = 16;
// Key stream made at most this much at a time, so a large entry costs no large buffer.
constexpr std::size_t kStreamChunk = 64 * 1024;
}  // namespace

struct WinZipAes::Impl {
  EVP_CIPHER_CTX* aes = EVP_CIPHER_CTX_new();
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* mac = hmac ? EVP_MAC_CTX_new(hmac) : nullptr;
  std::uint64_t counter = 1;
  std::array<std::uint8_t, kBlock> left{};  // key stream of a block partly used
  std::size_t left_used = kBlock;
  std::vector<std::uint8_t> stream;

  ~Impl() {
    EVP_CIPHER_CTX_free(aes);
    EVP_MAC_CTX_free(mac);
    EVP_MAC_free(hmac);
    OPENSSL_cleanse(left.data(), left.size());
    OPENSSL_cleanse(stream.data(), stream.size());
  }

  // `blocks` blocks of key stream into `stream`, the counter moving on.
  bool make_stream(std::size_t blocks) {
    stream.resize(blocks * kBlock);
    for (std::size_t n = 0; n < blocks; ++n, ++counter) {
      std::fill_n(stream.begin() + static_cast<std::ptrdiff_t>(n * kBlock), kBlock, 0);
      for (int b = 0; b < 8; ++b)
        stream[n * kBlock + b] = static_cast<std::uint8_t>((counter >> (8 * b)) & 0xFF);
    }
    int len = 0;
    return blocks == 0 || EVP_EncryptUpdate(aes, stream.data(), &len, stream.data(),
                                            static_cast<int>(stream.size())) == 1;
  }
};

WinZipAes::WinZipAes() : impl_(std::make_unique<Impl>()) {}
WinZipAes::~WinZipAes() = default;

bool WinZipAes::start(std::string_view password, std::span<const std::uint8_t> salt, int strength,
                      std::array<std::uint8_t, 2>& verifier) {
  if (strength < 1 || strength > 3 || salt.size() != winzip_aes_salt_size(strength)) return false;
  Impl& s = *impl_;
  if (!s.aes || !s.mac) return false;
  const std::size_t key_size = winzip_aes_key_size(strength);
  std::array<std::uint8_t, 66> keys{};
  const std::span<std::uint8_t> derived(keys.data(), 2 * key_size + 2);
  const EVP_CIPHER* cipher = strength == 1   ? EVP_aes_128_ecb()
                             : strength == 2 ? EVP_aes_192_ecb()
                                             : EVP_aes_256_ecb();
  char digest_name[] = "SHA1";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_end()};
  const bool ok = core::pbkdf2_hmac_sha1(password, salt, 1000, derived) &&
                  EVP_EncryptInit_ex(s.aes, cipher, nullptr, keys.data(), nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_padding(s.aes, 0) == 1 &&
                  EVP_MAC_init(s.mac, keys.data() + key_size, key_size, params) == 1;
  verifier = {keys[2 * key_size], keys[2 * key_size + 1]};
  OPENSSL_cleanse(keys.data(), keys.size());
  s.counter = 1;
  s.left_used = kBlock;
  return ok;
}

bool WinZipAes::crypt(std::span<std::uint8_t> data) {
  Impl& s = *impl_;
  std::size_t i = 0;
  for (; i < data.size() && s.left_used < kBlock; ++i) data[i] ^= s.left[s.left_used++];
  while (i < data.size()) {
    const std::size_t want = std::min(data.size() - i, kStreamChunk);
    const std::size_t blocks = (want + kBlock - 1) / kBlock;
    if (!s.make_stream(blocks)) return false;
    for (std::size_t k = 0; k < want; ++k) data[i + k] ^= s.stream[k];
    if (want % kBlock != 0) {
      // The rest of the last block serves the next piece.
      const std::size_t from = (blocks - 1) * kBlock;
      std::copy_n(s.stream.begin() + static_cast<std::ptrdiff_t>(from), kBlock, s.left.begin());
      s.left_used = want - from;
    }
    OPENSSL_cleanse(s.stream.data(), s.stream.size());
    i += want;
  }
  return true;
}

bool WinZipAes::mac(std::span<const std::uint8_t> data) {
  return data.empty() || EVP_MAC_update(impl_->mac, data.data(), data.size()) == 1;
}

bool WinZipAes::encrypt(std::span<std::uint8_t> data) { return crypt(data) && mac(data); }

bool WinZipAes::decrypt(std::span<std::uint8_t> data) { return mac(data) && crypt(data); }

bool WinZipAes::finish(std::array<std::uint8_t, kWinZipAesCodeSize>& code) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> tag{};
  std::size_t tag_len = 0;
  if (EVP_MAC_final(impl_->mac, tag.data(), &tag_len, tag.size()) != 1 || tag_len < code.size())
    return false;
  std::copy_n(tag.begin(), code.size(), code.begin());
  return true;
}

}  // namespace sorvel
