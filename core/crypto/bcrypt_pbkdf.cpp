/*
 * Derives key bytes from a passphrase and a salt with the bcrypt variant of PBKDF2. `bcrypt_pbkdf`
 * hashes both inputs with SHA-512 and calls `bcrypt_hash` once per round for each 32-byte block,
 * and that function keys a fresh `Blowfish` state through `expand_state` and encrypts a fixed
 * text. The rounds of a block are XORed together, then its bytes are scattered over the output.
 */
#include "core/crypto/bcrypt_pbkdf.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/crypto/blowfish_pi.h"
#include "core/util/secret.h"

namespace sorvel::core {
namespace {

constexpr std::size_t kHashWords = 8;
constexpr std::size_t kHashBytes = kHashWords * 4;

struct Blowfish {
  std::array<std::uint32_t, 18> p;
  std::array<std::array<std::uint32_t, 256>, 4> s;

  // The table is one run of words: 18 for `p`, then 256 for each box, so box 3 starts at word 786.
  Blowfish() {
    std::copy_n(blowfish_pi::kDigits.begin(), 18, p.begin());
    for (std::size_t i = 0; i < 4; ++i)
      std::copy_n(blowfish_pi::kDigits.begin() + 18 + 256 * i, 256, s[i].begin());
  }
  // The state comes to depend on the passphrase, so it is wiped; deleting the copy operations
  // keeps it from being duplicated.
  ~Blowfish() { secure_zero(this, sizeof(*this)); }
  Blowfish(const Blowfish&) = delete;
  Blowfish& operator=(const Blowfish&) = delete;

  // The additions wrap modulo 2^32 on purpose, and mixing them with XOR makes the order of the
  // operations matter.
  std::uint32_t f(std::uint32_t x) const {
    return ((s[0][x >> 24] + s[1][(x >> 16) & 0xff]) ^ s[2][(x >> 8) & 0xff]) + s[3][x & 0xff];
  }
  void encipher(std::uint32_t& l, std::uint32_t& r) const {
    std::uint32_t xl = l ^ p[0], xr = r;
    // Each pass does two of the 16 rounds with the halves in alternating roles, which saves the
    // swap between rounds. The crossed assignment after the loop gives the halves their final
    // order.
    for (std::size_t i = 1; i <= 16; i += 2) {
      xr ^= f(xl) ^ p[i];
      xl ^= f(xr) ^ p[i + 1];
    }
    l = xr ^ p[17];
    r = xl;
  }
};

// The next four bytes of `data` as a big-endian word, wrapping round at its end.
std::uint32_t stream_word(std::span<const std::uint8_t> data, std::size_t& pos) {
  std::uint32_t w = 0;
  for (int i = 0; i < 4; ++i) {
    // `data` must not be empty, or the read below would go past its end. A 64-byte key fills words
    // 0 to 15 of `p`, and words 16 and 17 take bytes 0 to 7 again.
    if (pos >= data.size()) pos = 0;
    w = (w << 8) | data[pos++];
  }
  return w;
}

// The salted key schedule; with an empty `data` it is the plain re-keying step.
void expand_state(Blowfish& bf, std::span<const std::uint8_t> data,
                  std::span<const std::uint8_t> key) {
  std::size_t j = 0;
  for (auto& w : bf.p) w ^= stream_word(key, j);
  j = 0;
  // `l` and `r` carry over from one pair to the next and from `p` into the boxes. Each encryption
  // already uses the entries replaced before it, so the loops cannot be reordered or run in
  // parallel.
  std::uint32_t l = 0, r = 0;
  auto next = [&](std::uint32_t& a, std::uint32_t& b) {
    if (!data.empty()) {
      a ^= stream_word(data, j);
      b ^= stream_word(data, j);
    }
    bf.encipher(a, b);
  };
  for (std::size_t i = 0; i < bf.p.size(); i += 2) {
    next(l, r);
    bf.p[i] = l;
    bf.p[i + 1] = r;
  }
  for (auto& box : bf.s) {
    for (std::size_t k = 0; k < box.size(); k += 2) {
      next(l, r);
      box[k] = l;
      box[k + 1] = r;
    }
  }
}

void bcrypt_hash(const std::uint8_t (&sha_pass)[SHA512_DIGEST_LENGTH],
                 const std::uint8_t (&sha_salt)[SHA512_DIGEST_LENGTH],
                 std::uint8_t (&out)[kHashBytes]) {
  // Exactly 32 characters, matching `kHashBytes`; the terminating zero is not read.
  static constexpr char kText[] = "OxychromaticBlowfishSwatDynamite";
  Blowfish bf;
  std::span<const std::uint8_t> pass(sha_pass), salt(sha_salt);
  expand_state(bf, salt, pass);
  // The order is fixed, salt before passphrase; swapping the two calls would give different keys.
  for (int i = 0; i < 64; ++i) {
    expand_state(bf, {}, salt);
    expand_state(bf, {}, pass);
  }
  std::array<std::uint32_t, kHashWords> words;
  std::size_t j = 0;
  std::span<const std::uint8_t> text(reinterpret_cast<const std::uint8_t*>(kText), kHashBytes);
  for (auto& w : words) w = stream_word(text, j);
  for (int i = 0; i < 64; ++i)
    for (std::size_t k = 0; k < kHashWords; k += 2) bf.encipher(words[k], words[k + 1]);
  for (std::size_t i = 0; i < kHashWords; ++i) {
    // Words were read big-endian but are written little-endian: 0x01020304 comes out as 04 03 02
    // 01.
    out[4 * i + 3] = static_cast<std::uint8_t>(words[i] >> 24);
    out[4 * i + 2] = static_cast<std::uint8_t>(words[i] >> 16);
    out[4 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    out[4 * i + 0] = static_cast<std::uint8_t>(words[i]);
  }
  secure_zero(words.data(), sizeof(words));
}

}  // namespace

bool bcrypt_pbkdf(std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> salt,
                  std::uint32_t rounds, std::span<std::uint8_t> out) {
  // Done before the checks, so a refused call leaves zeros rather than old contents.
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  if (passphrase.empty() || salt.empty() || rounds == 0 || out.empty() ||
      out.size() > kHashBytes * kHashBytes)
    return false;
  // `stride` is the number of blocks and `amount` the bytes taken from each. For 48 bytes they are
  // 2 and 24: block 1 fills the even positions, block 2 the odd ones.
  const std::size_t stride = (out.size() + kHashBytes - 1) / kHashBytes;
  std::size_t amount = (out.size() + stride - 1) / stride;

  std::uint8_t sha_pass[SHA512_DIGEST_LENGTH], sha_salt[SHA512_DIGEST_LENGTH];
  std::uint8_t block[kHashBytes], tmp[kHashBytes];
  SHA512(passphrase.data(), passphrase.size(), sha_pass);

  std::vector<std::uint8_t> counted_salt(salt.begin(), salt.end());
  counted_salt.resize(salt.size() + 4);
  std::size_t left = out.size();
  // Counts from 1; the counter goes big-endian into the four bytes after the salt, so each block
  // starts from a different hash.
  for (std::uint32_t count = 1; left > 0; ++count) {
    const std::uint8_t count_bytes[4] = {
        static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
        static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
    std::copy(count_bytes, count_bytes + 4, counted_salt.end() - 4);
    SHA512(counted_salt.data(), counted_salt.size(), sha_salt);
    bcrypt_hash(sha_pass, sha_salt, tmp);
    std::memcpy(block, tmp, sizeof(block));
    // The first round ran above, so `rounds` of 1 skips this loop. Later rounds use the hash of
    // the previous result as their salt.
    for (std::uint32_t i = 1; i < rounds; ++i) {
      SHA512(tmp, sizeof(tmp), sha_salt);
      bcrypt_hash(sha_pass, sha_salt, tmp);
      for (std::size_t k = 0; k < sizeof(block); ++k) block[k] ^= tmp[k];
    }
    // Unlike PBKDF2, the output bytes of one block are spread across the whole key.
    amount = std::min(amount, left);
    std::size_t i = 0;
    for (; i < amount; ++i) {
      const std::size_t dest = i * stride + (count - 1);
      if (dest >= out.size()) break;
      out[dest] = block[i];
    }
    // Subtracts the bytes actually placed, which is what ends the outer loop.
    left -= i;
  }
  secure_zero(sha_pass, sizeof(sha_pass));
  secure_zero(sha_salt, sizeof(sha_salt));
  secure_zero(block, sizeof(block));
  secure_zero(tmp, sizeof(tmp));
  return true;
}

}  // namespace sorvel::core
