#include "core/crypto/pbkdf2_sha1.h"

#if defined(__x86_64__) || defined(__i386__)
#define SORVEL_SHA_EXTENSIONS 1
#include <cpuid.h>
#include <immintrin.h>
#endif
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <utility>

namespace sorvel::core {

namespace {

#if SORVEL_SHA_EXTENSIONS

// OpenSSL's PBKDF2 copies its HMAC contexts through the provider layer on every iteration,
// which costs several times the two hash blocks an iteration needs; the fast path computes the
// two keyed states once and then only hash blocks, with the chains of up to four output blocks
// interleaved so that the SHA units work on four independent chains at once.

#define SORVEL_SHA_TARGET [[gnu::target("sha,sse4.1")]]
#define SORVEL_SHA_INLINE [[gnu::always_inline, gnu::target("sha,sse4.1")]] inline

constexpr std::size_t kBlock = 64;
constexpr std::size_t kDigest = 20;

// Message words are held as the SHA instructions take them: word 0 of each group of four in
// the highest lane.
template <int N>
struct Chains {
  __m128i abcd[N];
  __m128i e[N];      // the fifth word in the highest lane, zeros below
  __m128i w[N][4];   // the block being hashed, then its schedule
};

template <int G, int N>
SORVEL_SHA_INLINE void sha1_group(Chains<N>& c, __m128i (&prev)[N], __m128i base_e) {
  for (int k = 0; k < N; ++k) {
    __m128i(&w)[4] = c.w[k];
    if constexpr (G >= 4) {
      w[G % 4] = _mm_sha1msg2_epu32(
          _mm_xor_si128(_mm_sha1msg1_epu32(w[G % 4], w[(G + 1) % 4]), w[(G + 2) % 4]), w[(G + 3) % 4]);
    }
    __m128i e;
    if constexpr (G == 0) {
      e = _mm_add_epi32(base_e, w[0]);
    } else {
      e = _mm_sha1nexte_epu32(prev[k], w[G % 4]);
    }
    prev[k] = c.abcd[k];
    c.abcd[k] = _mm_sha1rnds4_epu32(c.abcd[k], e, G / 5);
  }
}

template <int N, int... G>
SORVEL_SHA_INLINE void sha1_groups(Chains<N>& c, __m128i (&prev)[N], __m128i base_e,
                                   std::integer_sequence<int, G...>) {
  (sha1_group<G>(c, prev, base_e), ...);
}

// One block per chain, every chain starting from the same state; the result replaces the
// chains' states.
template <int N>
SORVEL_SHA_INLINE void sha1_blocks(Chains<N>& c, __m128i base_abcd, __m128i base_e) {
  __m128i prev[N];
  for (int k = 0; k < N; ++k) c.abcd[k] = base_abcd;
  sha1_groups(c, prev, base_e, std::make_integer_sequence<int, 20>());
  for (int k = 0; k < N; ++k) {
    c.e[k] = _mm_sha1nexte_epu32(prev[k], base_e);
    c.abcd[k] = _mm_add_epi32(c.abcd[k], base_abcd);
  }
}

SORVEL_SHA_INLINE __m128i load_words(const std::uint8_t* p) {
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// The keyed state after one whole block of the padded key.
SORVEL_SHA_INLINE void keyed_state(const std::array<std::uint8_t, kBlock>& block, __m128i& abcd, __m128i& e) {
  Chains<1> c;
  for (int g = 0; g < 4; ++g) c.w[0][g] = load_words(block.data() + 16 * g);
  sha1_blocks(c, _mm_set_epi32(0x67452301, static_cast<int>(0xEFCDAB89), static_cast<int>(0x98BADCFE), 0x10325476),
              _mm_set_epi32(static_cast<int>(0xC3D2E1F0), 0, 0, 0));
  abcd = c.abcd[0];
  e = c.e[0];
}

// A 20-byte digest as the next block of an HMAC whose key block came first: the digest, the
// padding byte and the bit length of 84 bytes.
template <int N>
SORVEL_SHA_INLINE void digest_as_block(Chains<N>& c) {
  const __m128i pad = _mm_set_epi32(0, static_cast<int>(0x80000000), 0, 0);
  const __m128i length = _mm_set_epi32(0, 0, 0, (kBlock + kDigest) * 8);
  for (int k = 0; k < N; ++k) {
    c.w[k][0] = c.abcd[k];
    c.w[k][1] = _mm_or_si128(c.e[k], pad);
    c.w[k][2] = _mm_setzero_si128();
    c.w[k][3] = length;
  }
}

void store_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Output blocks `first`..`first + N - 1` (counted from 1) into `out`, whose room may end early.
template <int N>
SORVEL_SHA_TARGET void derive_blocks(__m128i ia, __m128i ie, __m128i oa, __m128i oe,
                                     std::span<const std::uint8_t> salt, std::uint32_t iterations,
                                     std::uint32_t first, std::span<std::uint8_t> out) {
  Chains<N> c;
  // U1 = HMAC(password, salt || block number): one block after the inner key block.
  for (int k = 0; k < N; ++k) {
    std::array<std::uint8_t, kBlock> b{};
    std::copy(salt.begin(), salt.end(), b.begin());
    store_be32(b.data() + salt.size(), first + static_cast<std::uint32_t>(k));
    b[salt.size() + 4] = 0x80;
    store_be32(b.data() + kBlock - 4, static_cast<std::uint32_t>((kBlock + salt.size() + 4) * 8));
    for (int g = 0; g < 4; ++g) c.w[k][g] = load_words(b.data() + 16 * g);
    OPENSSL_cleanse(b.data(), b.size());
  }
  sha1_blocks(c, ia, ie);
  digest_as_block(c);
  sha1_blocks(c, oa, oe);
  __m128i ta[N], te[N];
  for (int k = 0; k < N; ++k) {
    ta[k] = c.abcd[k];
    te[k] = c.e[k];
  }
  for (std::uint32_t i = 1; i < iterations; ++i) {
    digest_as_block(c);
    sha1_blocks(c, ia, ie);
    digest_as_block(c);
    sha1_blocks(c, oa, oe);
    for (int k = 0; k < N; ++k) {
      ta[k] = _mm_xor_si128(ta[k], c.abcd[k]);
      te[k] = _mm_xor_si128(te[k], c.e[k]);
    }
  }
  for (int k = 0; k < N; ++k) {
    alignas(16) std::uint32_t words[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(words), ta[k]);
    _mm_store_si128(reinterpret_cast<__m128i*>(words + 4), te[k]);
    std::array<std::uint8_t, kDigest> t{};
    store_be32(t.data(), words[3]);
    store_be32(t.data() + 4, words[2]);
    store_be32(t.data() + 8, words[1]);
    store_be32(t.data() + 12, words[0]);
    store_be32(t.data() + 16, words[7]);
    const std::size_t at = (static_cast<std::size_t>(k)) * kDigest;
    if (at < out.size()) std::copy_n(t.begin(), std::min(kDigest, out.size() - at), out.begin() + at);
    OPENSSL_cleanse(t.data(), t.size());
    OPENSSL_cleanse(words, sizeof words);
  }
  for (int k = 0; k < N; ++k) {
    c.abcd[k] = c.e[k] = ta[k] = te[k] = _mm_setzero_si128();
    for (auto& w : c.w[k]) w = _mm_setzero_si128();
  }
}

SORVEL_SHA_TARGET void derive_accelerated(std::string_view password, std::span<const std::uint8_t> salt,
                                          std::uint32_t iterations, std::span<std::uint8_t> out) {
  std::array<std::uint8_t, kBlock> key{};
  if (password.size() > kBlock) {
    SHA1(reinterpret_cast<const unsigned char*>(password.data()), password.size(), key.data());
  } else {
    std::copy(password.begin(), password.end(), key.begin());
  }
  std::array<std::uint8_t, kBlock> pad{};
  __m128i ia, ie, oa, oe;
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = key[i] ^ 0x36;
  keyed_state(pad, ia, ie);
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = key[i] ^ 0x5c;
  keyed_state(pad, oa, oe);
  OPENSSL_cleanse(key.data(), key.size());
  OPENSSL_cleanse(pad.data(), pad.size());
  std::uint32_t block = 1;
  for (std::size_t at = 0; at < out.size(); at += 4 * kDigest, block += 4) {
    std::span<std::uint8_t> rest = out.subspan(at);
    if (rest.size() > 3 * kDigest) {
      derive_blocks<4>(ia, ie, oa, oe, salt, iterations, block, rest);
    } else if (rest.size() > 2 * kDigest) {
      derive_blocks<3>(ia, ie, oa, oe, salt, iterations, block, rest);
    } else if (rest.size() > kDigest) {
      derive_blocks<2>(ia, ie, oa, oe, salt, iterations, block, rest);
    } else {
      derive_blocks<1>(ia, ie, oa, oe, salt, iterations, block, rest);
    }
  }
  ia = ie = oa = oe = _mm_setzero_si128();
}

#endif  // SORVEL_SHA_EXTENSIONS

bool has_sha_extensions() {
#if !SORVEL_SHA_EXTENSIONS
  return false;
#else
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1) || !(c & bit_SSSE3)) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & bit_SHA) != 0;
#endif
}

}  // namespace

bool pbkdf2_sha1_accelerated() {
  static const bool yes = has_sha_extensions();
  return yes;
}

bool pbkdf2_hmac_sha1_reference(std::string_view password, std::span<const std::uint8_t> salt,
                                std::uint32_t iterations, std::span<std::uint8_t> out) {
  return PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt.data(),
                                static_cast<int>(salt.size()), static_cast<int>(iterations),
                                static_cast<int>(out.size()), out.data()) == 1;
}

bool pbkdf2_hmac_sha1(std::string_view password, std::span<const std::uint8_t> salt,
                      std::uint32_t iterations, std::span<std::uint8_t> out) {
  // The fast path takes the salt and block number in one block after the key's.
  if (!pbkdf2_sha1_accelerated() || iterations == 0 || salt.size() + 4 + 1 + 8 > kBlock ||
      iterations > 0x7FFFFFFF || out.size() > 0x7FFFFFFF || password.size() > 0x7FFFFFFF) {
    return pbkdf2_hmac_sha1_reference(password, salt, iterations, out);
  }
#if SORVEL_SHA_EXTENSIONS
  derive_accelerated(password, salt, iterations, out);
  return true;
#else
  return pbkdf2_hmac_sha1_reference(password, salt, iterations, out);
#endif
}

}  // namespace sorvel::core
