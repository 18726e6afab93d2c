#include "quernix/common/bitpacker.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

namespace quernix {

namespace {

// The width is a template argument so that every shift and word index is a constant and the
// 32 extractions unroll into straight-line code.
template <unsigned W>
void unpack_32_w(const uint8_t* in, uint32_t* out) {
  if constexpr (W == 0) {
    std::memset(out, 0, 32 * sizeof(uint32_t));
  } else {
    // One spare word, so the straddling read of the last value never leaves the copy.
    uint32_t words[W + 1];
    std::memcpy(words, in, 4 * W);
    words[W] = 0;
    constexpr uint64_t kMask = (uint64_t{1} << W) - 1;
#pragma GCC unroll 32
    for (unsigned i = 0; i < 32; ++i) {
      const unsigned bit = i * W;
      const uint64_t pair = words[bit / 32] | (uint64_t{words[bit / 32 + 1]} << 32);
      out[i] = static_cast<uint32_t>((pair >> (bit % 32)) & kMask);
    }
  }
}

using Unpack32 = void (*)(const uint8_t*, uint32_t*);

template <size_t... W>
constexpr std::array<Unpack32, sizeof...(W)> unpack_32_table(std::index_sequence<W...>) {
  return {&unpack_32_w<W>...};
}

constexpr auto kUnpack32 = unpack_32_table(std::make_index_sequence<33>());

// Keeps start + i for each values[i] in [lo, hi], compacted to the front of `ids` (which may be
// `values` itself: an id is written at or below its value's position, after that value is
// read). Returns the number kept.
size_t filter_scalar(const uint32_t* values, size_t n, uint32_t start, uint32_t lo, uint32_t hi,
                     uint32_t* ids, size_t matched) {
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = values[i];
    ids[matched] = start + static_cast<uint32_t>(i);
    matched += (lo <= v && v <= hi) ? 1 : 0;
  }
  return matched;
}

#if defined(__x86_64__)
// Entry m lists the lanes whose bit is set in m, lowest first: the permutation that gathers the
// matching ids of eight values to the front of a register.
constexpr std::array<std::array<uint32_t, 8>, 256> kCompactLanes = [] {
  std::array<std::array<uint32_t, 8>, 256> table{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned k = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if (m & (1u << lane)) table[m][k++] = lane;
    }
  }
  return table;
}();

__attribute__((target("avx2"))) size_t filter_avx2(const uint32_t* values, size_t n,
                                                    uint32_t start, uint32_t lo, uint32_t hi,
                                                    uint32_t* ids) {
  // Unsigned comparisons as signed ones on values with the sign bit flipped.
  const __m256i flip = _mm256_set1_epi32(static_cast<int>(0x80000000u));
  const __m256i below = _mm256_set1_epi32(static_cast<int>(lo ^ 0x80000000u));
  const __m256i above = _mm256_set1_epi32(static_cast<int>(hi ^ 0x80000000u));
  const __m256i step = _mm256_set1_epi32(8);
  __m256i lane_ids = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(start)),
                                      _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  size_t matched = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i v = _mm256_xor_si256(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i)), flip);
    const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi32(below, v), _mm256_cmpgt_epi32(v, above));
    const unsigned mask = ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(outside))) & 0xFF;
    const __m256i perm =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kCompactLanes[mask].data()));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ids + matched),
                        _mm256_permutevar8x32_epi32(lane_ids, perm));
    matched += static_cast<size_t>(std::popcount(mask));
    lane_ids = _mm256_add_epi32(lane_ids, step);
  }
  return filter_scalar(values + i, n - i, start + static_cast<uint32_t>(i), lo, hi, ids, matched);
}

bool has_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}
#endif

}  // namespace

void unpack_32(uint8_t num_bits, const uint8_t* in, uint32_t* out) {
  if (num_bits > 32) panic("assertion failed: num_bits <= 32");
  kUnpack32[num_bits](in, out);
}

uint8_t compute_num_bits(uint64_t value) {
  return static_cast<uint8_t>(64 - std::countl_zero(value));
}

uint8_t bit_width_for_max(uint64_t max_value) {
  uint8_t bits = compute_num_bits(max_value);
  return bits > 56 ? 64 : bits;
}

void BitPacker::write(uint64_t value, uint8_t num_bits, std::vector<uint8_t>& out) {
  if (num_bits == 0) return;
  mini_buffer_ |= value << pending_;
  pending_ += num_bits;
  if (pending_ >= 64) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(mini_buffer_ >> (8 * i)));
    pending_ -= 64;
    mini_buffer_ = pending_ == 0 ? 0 : value >> (num_bits - pending_);
  }
}

void BitPacker::flush(std::vector<uint8_t>& out) {
  if (pending_ > 0) {
    uint32_t bytes = (pending_ + 7) / 8;
    for (uint32_t i = 0; i < bytes; ++i) {
      out.push_back(static_cast<uint8_t>(mini_buffer_ >> (8 * i)));
    }
  }
  pending_ = 0;
  mini_buffer_ = 0;
}

BitUnpacker::BitUnpacker(uint8_t num_bits) : num_bits_(num_bits) {
  if (!(num_bits <= 56 || num_bits == 64)) {
    panic("assertion failed: num_bits <= 7 * 8 || num_bits == 64");
  }
  mask_ = num_bits == 64 ? ~uint64_t{0} : (uint64_t{1} << num_bits) - 1;
}

std::optional<BitUnpacker> BitUnpacker::try_new(uint8_t num_bits) {
  if (!(num_bits <= 56 || num_bits == 64)) return std::nullopt;
  return BitUnpacker(num_bits);
}

uint64_t BitUnpacker::get(uint64_t idx, std::span<const uint8_t> data) const {
  if (num_bits_ == 0) return 0;
  // 64-bit product: a 32-bit one wraps past 2^32 bits (about 67 M values at width 64).
  unsigned __int128 bit = static_cast<unsigned __int128>(idx) * num_bits_;
  if (bit >> 64) return 0;
  uint64_t bit64 = static_cast<uint64_t>(bit);
  uint64_t byte = bit64 / 8;
  uint32_t shift = static_cast<uint32_t>(bit64 % 8);
  if (byte <= data.size() && data.size() - byte >= 8) {
    uint64_t word;
    std::memcpy(&word, data.data() + byte, 8);
    return (word >> shift) & mask_;
  }
  return get_slow_path(byte, shift, data);
}

uint64_t BitUnpacker::get_slow_path(uint64_t byte_offset, uint32_t bit_shift,
                                    std::span<const uint8_t> data) const {
  uint8_t buf[8] = {0};
  if (byte_offset < data.size()) {
    size_t n = data.size() - byte_offset;
    if (n > 8) n = 8;
    std::memcpy(buf, data.data() + byte_offset, n);
  }
  uint64_t word;
  std::memcpy(&word, buf, 8);
  return (word >> bit_shift) & mask_;
}

template <class T>
void BitUnpacker::decode(uint64_t start, T* out, size_t n, std::span<const uint8_t> data) const {
  size_t i = 0;
  // Huge ids (never produced by a caller) take the bounds-checked path of get.
  if (num_bits_ <= 32 && start < (uint64_t{1} << 48)) {
    // Lead-in to an id divisible by 8, whose first bit falls on a byte boundary.
    for (; i < n && (start + i) % 8 != 0; ++i) out[i] = static_cast<T>(get(start + i, data));
    const Unpack32 kernel = kUnpack32[num_bits_];
    const uint64_t group_bytes = 4 * uint64_t{num_bits_};
    uint32_t buf[32];
    for (; i + 32 <= n; i += 32) {
      const uint64_t byte = (start + i) / 8 * num_bits_;
      if (byte > data.size() || data.size() - byte < group_bytes) break;
      if constexpr (std::is_same_v<T, uint32_t>) {
        kernel(data.data() + byte, out + i);
      } else {
        kernel(data.data() + byte, buf);
        for (int k = 0; k < 32; ++k) out[i + k] = buf[k];
      }
    }
  }
  for (; i < n; ++i) out[i] = static_cast<T>(get(start + i, data));
}

void BitUnpacker::get_range(uint64_t start, std::span<uint64_t> out,
                            std::span<const uint8_t> data) const {
  decode(start, out.data(), out.size(), data);
}

void BitUnpacker::get_range(uint64_t start, std::span<uint32_t> out,
                            std::span<const uint8_t> data) const {
  decode(start, out.data(), out.size(), data);
}

IoResult<void> BitUnpacker::get_batch_u32s(uint64_t low, uint64_t high, uint32_t start,
                                           uint32_t end, std::span<const uint8_t> data,
                                           std::vector<uint32_t>& out) const {
  out.clear();
  if (start >= end) return {};
  if (num_bits_ > 32) {
    for (uint32_t id = start; id < end; ++id) {
      uint64_t v = get(id, data);
      if (low <= v && v <= high) out.push_back(id);
    }
    return {};
  }
  if (low > 0xFFFFFFFFull) return {};
  if (high > 0xFFFFFFFFull) high = 0xFFFFFFFFull;
  uint64_t needed = (static_cast<uint64_t>(num_bits_) * end + 7) / 8;
  if (data.size() < needed) {
    return std::unexpected(
        IoError::custom(IoErrorKind::InvalidInput, "Requested index is out of bounds."));
  }
  // The output doubles as the decode buffer; the filter then compacts it in place.
  out.resize(end - start);
  decode(start, out.data(), out.size(), data);
  const uint32_t lo = static_cast<uint32_t>(low);
  const uint32_t hi = static_cast<uint32_t>(high);
  size_t matched;
#if defined(__x86_64__)
  if (has_avx2()) {
    matched = filter_avx2(out.data(), out.size(), start, lo, hi, out.data());
  } else
#endif
  {
    matched = filter_scalar(out.data(), out.size(), start, lo, hi, out.data(), 0);
  }
  out.resize(matched);
  return {};
}

}  // namespace quernix
