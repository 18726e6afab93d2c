/*
 * Turns blocks of 128 integers into fixed-width bit streams and back, with scalar, SSE2 and AVX2
 * kernels that share one byte layout. Width and kind are template parameters of the kernels, and
 * each form gathers its instances in a constant table indexed by kind and width. The first call
 * that needs a form detects the processor and keeps the matching table for the rest of the
 * process. Public calls check the width, look up a kernel and run it; the variants that name a
 * form also check that it can run here. Packing first codes values against their predecessors and
 * then places bits; unpacking does the reverse.
 */
#include "quernix/common/block_packer.h"

#include <cstring>
#include <utility>

#include "quernix/common/error.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define QUERNIX_BLOCK_PACKER_X86 1
#endif

namespace quernix {

namespace {

// Width 32 is a case of its own because shifting a 32-bit value by 32 is undefined; width 3 gives
// 7.
uint32_t width_mask(unsigned width) { return width >= 32 ? ~0u : (1u << width) - 1; }

// __builtin_clz is undefined for 0, hence the separate case. For 5 it counts 29 leading zeros, so
// the width is 3.
uint8_t bits_of(uint32_t v) { return v == 0 ? 0 : static_cast<uint8_t>(32 - __builtin_clz(v)); }

void store_u32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t load_u32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The reference: the layout written out one bit run at a time.

void stored_values(const uint32_t* values, BlockKind kind, uint32_t previous, uint32_t* out) {
  const uint32_t minus = kind == BlockKind::StrictlySorted ? 1 : 0;
  for (size_t n = 0; n < kBlockLen; ++n) {
    // Unsigned wrapping is relied on: with previous 0xFFFFFFFF, a first value of 0 is stored
    // strictly as 0 - 0xFFFFFFFF - 1 = 0.
    out[n] = kind == BlockKind::Plain ? values[n] : values[n] - previous - minus;
    previous = values[n];
  }
}

uint8_t num_bits_scalar(const uint32_t* values, BlockKind kind, uint32_t previous) {
  uint32_t stored[kBlockLen];
  stored_values(values, kind, previous, stored);
  uint32_t all = 0;
  // The OR of all stored values has the same highest set bit as the largest one, so no maximum is
  // needed.
  for (uint32_t v : stored) all |= v;
  return bits_of(all);
}

size_t pack_scalar(const uint32_t* values, uint8_t width, BlockKind kind, uint32_t previous,
                   uint8_t* out) {
  uint32_t stored[kBlockLen];
  stored_values(values, kind, previous, stored);
  uint32_t words[4 * 32] = {};
  const uint32_t mask = width_mask(width);
  for (unsigned lane = 0; lane < 4; ++lane) {
    for (unsigned slot = 0, bit = 0; slot < 32; ++slot, bit += width) {
      // Cut before placing: surplus high bits would otherwise be ORed into the next slot's value.
      const uint32_t v = stored[4 * slot + lane] & mask;
      const unsigned word = bit / 32, shift = bit % 32;
      if (width == 0) continue;
      words[4 * word + lane] |= v << shift;
      // A value crossing a word boundary puts its upper bits in the same lane of the next row. At
      // width 5, slot 6 starts at bit 30: 2 bits go into word 0 and v >> 2 into word 1. The last
      // slot ends exactly at bit 32 * width, so this never reaches a row past the block.
      if (shift + width > 32) words[4 * (word + 1) + lane] |= v >> (32 - shift);
    }
  }
  for (unsigned i = 0; i < 4u * width; ++i) store_u32(out + 4 * i, words[i]);
  return packed_block_len(width);
}

size_t unpack_scalar(const uint8_t* data, uint8_t width, BlockKind kind, uint32_t previous,
                     uint32_t* out) {
  const uint32_t mask = width_mask(width);
  for (unsigned lane = 0; lane < 4; ++lane) {
    for (unsigned slot = 0, bit = 0; slot < 32; ++slot, bit += width) {
      if (width == 0) {
        out[4 * slot + lane] = 0;
        continue;
      }
      const unsigned word = bit / 32, shift = bit % 32;
      uint32_t v = load_u32(data + 16 * word + 4 * lane) >> shift;
      // Joins the low bits of the next row above those already read; the mask below removes
      // whatever belongs to the following slot.
      if (shift + width > 32) v |= load_u32(data + 16 * (word + 1) + 4 * lane) << (32 - shift);
      out[4 * slot + lane] = v & mask;
    }
  }
  if (kind != BlockKind::Plain) {
    const uint32_t plus = kind == BlockKind::StrictlySorted ? 1 : 0;
    // out[n] is read as a delta, then overwritten with the value, which becomes the predecessor of
    // the next one. The loop must therefore run upwards.
    for (size_t n = 0; n < kBlockLen; ++n) previous = out[n] = previous + out[n] + plus;
  }
  return packed_block_len(width);
}

using PackFn = void (*)(const uint32_t*, uint32_t, uint8_t*);
using UnpackFn = void (*)(const uint8_t*, uint32_t, uint32_t*);
using NumBitsFn = uint8_t (*)(const uint32_t*, BlockKind, uint32_t);

// The enumerator values are table rows, so the order of BlockKind and the order in make_kernels
// must stay the same.
constexpr size_t kind_index(BlockKind k) { return static_cast<size_t>(k); }

#if QUERNIX_BLOCK_PACKER_X86

// SSE2 (the x86-64 baseline): one register is one row, four lanes wide. Each width has its own
// fully unrolled kernel, so every shift count and row index is a constant.
namespace sse2 {

// Stored values of one row of four consecutive values; `prev` holds value[-1] in its top lane.
template <BlockKind K>
inline __m128i encode_row(__m128i v, __m128i& prev) {
  if constexpr (K == BlockKind::Plain) {
    return v;
  } else {
    // Builds the row of predecessors: v moved up one lane, with the top lane of the row before it
    // in lane 0. For v = {5, 7, 8, 12} after a 3 this is {3, 5, 7, 8}, and the deltas are {2, 2,
    // 1, 4}.
    const __m128i before = _mm_or_si128(_mm_slli_si128(v, 4), _mm_srli_si128(prev, 12));
    prev = v;
    __m128i d = _mm_sub_epi32(v, before);
    if constexpr (K == BlockKind::StrictlySorted) d = _mm_sub_epi32(d, _mm_set1_epi32(1));
    return d;
  }
}

// Values of one row from its stored values; `prev` holds value[-1] in every lane.
template <BlockKind K>
inline __m128i decode_row(__m128i s, __m128i& prev) {
  if constexpr (K == BlockKind::Plain) {
    return s;
  } else {
    // Added before the running sums, so that lane n collects n + 1 of these ones.
    if constexpr (K == BlockKind::StrictlySorted) s = _mm_add_epi32(s, _mm_set1_epi32(1));
    // Prefix sum in two steps: {2, 2, 1, 4} becomes {2, 4, 3, 5}, then {2, 4, 5, 9}. Adding a prev
    // of 3 gives back {5, 7, 8, 12}.
    s = _mm_add_epi32(s, _mm_slli_si128(s, 4));
    s = _mm_add_epi32(s, _mm_slli_si128(s, 8));
    s = _mm_add_epi32(s, prev);
    // Copies the top lane, the last value decoded, into all four lanes for the next row.
    prev = _mm_shuffle_epi32(s, 0xFF);
    return s;
  }
}

// State carried from slot to slot: prev is the last input row, and acc collects the bits of the
// output row not yet stored.
struct PackState {
  const uint32_t* in;
  __m128i* out;
  __m128i prev;
  __m128i acc;
};

// Places one row of four values at slot S of the four lanes. It relies on prev and acc as slot S -
// 1 left them, so slots must run in increasing order.
template <unsigned W, BlockKind K, unsigned S>
inline void pack_slot(PackState& st) {
  constexpr unsigned bit = S * W, word = bit / 32, shift = bit % 32;
  __m128i v = encode_row<K>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(st.in + 4 * S)),
                            st.prev);
  if constexpr (W < 32) v = _mm_and_si128(v, _mm_set1_epi32(static_cast<int>((1u << W) - 1)));
  if constexpr (shift == 0) {
    // A slot at shift 0 opens a new output row; plain assignment drops the bits of the row already
    // stored.
    st.acc = v;
  } else {
    st.acc = _mm_or_si128(st.acc, _mm_slli_epi32(v, shift));
  }
  if constexpr (shift + W >= 32) {
    // The row is full once the slot reaches bit 32, and the bits that did not fit start the next
    // one. At width 13, slot 2 begins at bit 26: 6 bits finish row 0 and v >> 6 leaves 7 bits for
    // row 1.
    _mm_storeu_si128(st.out + word, st.acc);
    if constexpr (shift + W > 32) st.acc = _mm_srli_epi32(v, 32 - shift);
  }
}

// The comma fold runs left to right, which gives the slot order that pack_slot depends on.
template <unsigned W, BlockKind K, unsigned... S>
inline void pack_slots(PackState& st, std::integer_sequence<unsigned, S...>) {
  (pack_slot<W, K, S>(st), ...);
}

template <unsigned W, BlockKind K>
void pack(const uint32_t* in, uint32_t previous, uint8_t* out) {
  // Width 0 never touches out.
  if constexpr (W > 0) {
    PackState st{in, reinterpret_cast<__m128i*>(out), _mm_set1_epi32(static_cast<int>(previous)),
                 _mm_setzero_si128()};
    pack_slots<W, K>(st, std::make_integer_sequence<unsigned, 32>{});
  }
}

// On entry to each slot, row holds the input row in which that slot starts; prev carries the last
// decoded value in every lane.
struct UnpackState {
  const __m128i* in;
  uint32_t* out;
  __m128i prev;
  __m128i row;
};

template <unsigned W, BlockKind K, unsigned S>
inline void unpack_slot(UnpackState& st) {
  constexpr unsigned bit = S * W, word = bit / 32, shift = bit % 32;
  __m128i v = shift == 0 ? st.row : _mm_srli_epi32(st.row, shift);
  if constexpr (shift + W > 32) {
    // The value continues in the next row, which stays in st.row because the next slot starts
    // there too.
    st.row = _mm_loadu_si128(st.in + word + 1);
    v = _mm_or_si128(v, _mm_slli_epi32(st.row, 32 - shift));
  } else if constexpr (shift + W == 32 && S < 31) {
    // The slot ends exactly at the row's end, so the next slot needs a fresh row. Slot 31 is
    // excluded because its end is the end of the data: at width 8 it would load row 8 of a block
    // with rows 0 to 7.
    st.row = _mm_loadu_si128(st.in + word + 1);
  }
  if constexpr (W < 32) v = _mm_and_si128(v, _mm_set1_epi32(static_cast<int>((1u << W) - 1)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(st.out + 4 * S), decode_row<K>(v, st.prev));
}

template <unsigned W, BlockKind K, unsigned... S>
inline void unpack_slots(UnpackState& st, std::integer_sequence<unsigned, S...>) {
  (unpack_slot<W, K, S>(st), ...);
}

template <unsigned W, BlockKind K>
void unpack(const uint8_t* data, uint32_t previous, uint32_t* out) {
  // Width 0 has no bytes, so data is not read and may be null. All deltas are 0: Sorted repeats
  // previous, StrictlySorted counts on from previous + 1.
  if constexpr (W == 0) {
    if constexpr (K == BlockKind::Plain) {
      std::memset(out, 0, kBlockLen * 4);
    } else {
      const uint32_t plus = K == BlockKind::StrictlySorted ? 1 : 0;
      for (size_t n = 0; n < kBlockLen; ++n) out[n] = previous + static_cast<uint32_t>(n + 1) * plus;
    }
  } else {
    const __m128i* in = reinterpret_cast<const __m128i*>(data);
    // Slot 0 expects its row to be loaded already; a width above 0 guarantees at least one.
    UnpackState st{in, out, _mm_set1_epi32(static_cast<int>(previous)), _mm_loadu_si128(in)};
    unpack_slots<W, K>(st, std::make_integer_sequence<unsigned, 32>{});
  }
}

uint8_t num_bits(const uint32_t* values, BlockKind kind, uint32_t previous) {
  __m128i prev = _mm_set1_epi32(static_cast<int>(previous));
  __m128i all = _mm_setzero_si128();
  for (size_t s = 0; s < 32; ++s) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 4 * s));
    __m128i d;
    switch (kind) {
      case BlockKind::Plain: d = v; break;
      case BlockKind::Sorted: d = encode_row<BlockKind::Sorted>(v, prev); break;
      default: d = encode_row<BlockKind::StrictlySorted>(v, prev); break;
    }
    all = _mm_or_si128(all, d);
  }
  // Folds four lanes into lane 0: 0x4E swaps the two halves, then 0xB1 swaps neighbouring lanes.
  all = _mm_or_si128(all, _mm_shuffle_epi32(all, 0x4E));
  all = _mm_or_si128(all, _mm_shuffle_epi32(all, 0xB1));
  return bits_of(static_cast<uint32_t>(_mm_cvtsi128_si32(all)));
}

}  // namespace sse2

// AVX2: unpacking handles two slots (eight consecutive values) per step, shifting each half of
// the register by its own count; packing codes the deltas eight at a time and leaves the
// four-lane bit placement to the SSE2 kernels, which already move one whole row per store.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {

// Loads row lo into the lower half and row hi into the upper half. For adjacent rows one 32-byte
// load covers exactly those two, so nothing beyond hi is read.
inline __m256i two_rows(const __m128i* in, unsigned lo, unsigned hi) {
  if (hi == lo) return _mm256_broadcastsi128_si256(_mm_loadu_si128(in + lo));
  if (hi == lo + 1) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + lo));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(in + lo)),
                                 _mm_loadu_si128(in + hi), 1);
}

template <BlockKind K>
inline __m256i decode_pair(__m256i s, __m256i& prev) {
  if constexpr (K == BlockKind::Plain) {
    return s;
  } else {
    if constexpr (K == BlockKind::StrictlySorted) s = _mm256_add_epi32(s, _mm256_set1_epi32(1));
    // These byte shifts stay within each 128-bit half, so both halves get separate prefix sums;
    // the total of the lower half (lane 3) is then added to the upper four lanes. Eight deltas of
    // 1 give {1, 2, 3, 4} twice, then 1 to 8, and with prev 10 the values 11 to 18.
    s = _mm256_add_epi32(s, _mm256_slli_si256(s, 4));
    s = _mm256_add_epi32(s, _mm256_slli_si256(s, 8));
    const __m256i low_last = _mm256_permutevar8x32_epi32(s, _mm256_set1_epi32(3));
    s = _mm256_add_epi32(s, _mm256_blend_epi32(_mm256_setzero_si256(), low_last, 0xF0));
    s = _mm256_add_epi32(s, prev);
    prev = _mm256_permutevar8x32_epi32(s, _mm256_set1_epi32(7));
    return s;
  }
}

// Decodes slots 2P and 2P + 1, the lower and upper half of the register. At width 13, pair 1
// starts at bits 26 and 39: the lower half takes 6 bits from row 0 and 7 from row 1, the upper
// half lies wholly in row 1. prev links the pairs, so they must run in order.
template <unsigned W, BlockKind K, unsigned P>
inline void unpack_pair(const __m128i* in, uint32_t* out, __m256i& prev) {
  constexpr unsigned b0 = 2 * P * W, j0 = b0 / 32, s0 = b0 % 32;
  constexpr unsigned b1 = b0 + W, j1 = b1 / 32, s1 = b1 % 32;
  constexpr bool spill0 = s0 + W > 32, spill1 = s1 + W > 32;
  __m256i v = _mm256_srlv_epi32(two_rows(in, j0, j1), _mm256_setr_epi32(s0, s0, s0, s0, s1, s1, s1, s1));
  // The second load happens only when a half spills, so the last pair, which ends at the end of
  // the data, does not read past it.
  if constexpr (spill0 || spill1) {
    // A half without spill reads any row in range and shifts it out entirely (count 32).
    constexpr unsigned n0 = spill0 ? j0 + 1 : j0, n1 = spill1 ? j1 + 1 : j1;
    constexpr int c0 = spill0 ? 32 - s0 : 32, c1 = spill1 ? 32 - s1 : 32;
    v = _mm256_or_si256(v, _mm256_sllv_epi32(two_rows(in, n0, n1),
                                             _mm256_setr_epi32(c0, c0, c0, c0, c1, c1, c1, c1)));
  }
  if constexpr (W < 32) v = _mm256_and_si256(v, _mm256_set1_epi32(static_cast<int>((1u << W) - 1)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * P), decode_pair<K>(v, prev));
}

template <unsigned W, BlockKind K, unsigned... P>
inline void unpack_pairs(const __m128i* in, uint32_t* out, __m256i& prev,
                         std::integer_sequence<unsigned, P...>) {
  (unpack_pair<W, K, P>(in, out, prev), ...);
}

template <unsigned W, BlockKind K>
void unpack(const uint8_t* data, uint32_t previous, uint32_t* out) {
  if constexpr (W == 0) {
    sse2::unpack<0, K>(data, previous, out);
  } else {
    __m256i prev = _mm256_set1_epi32(static_cast<int>(previous));
    unpack_pairs<W, K>(reinterpret_cast<const __m128i*>(data), out, prev,
                       std::make_integer_sequence<unsigned, 16>{});
  }
}

// Stored values of eight consecutive values starting at `at`.
template <BlockKind K>
inline __m256i encode_eight(const uint32_t* values, size_t at, uint32_t previous) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + at));
  if constexpr (K == BlockKind::Plain) {
    return v;
  } else {
    __m256i before;
    // No element precedes values[0] in memory, so the predecessors are built by moving v up one
    // lane and blending previous into lane 0. Later groups simply load from one element earlier.
    if (at == 0) {
      before = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
      before = _mm256_blend_epi32(before, _mm256_set1_epi32(static_cast<int>(previous)), 0x01);
    } else {
      before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + at - 1));
    }
    __m256i d = _mm256_sub_epi32(v, before);
    if constexpr (K == BlockKind::StrictlySorted) d = _mm256_sub_epi32(d, _mm256_set1_epi32(1));
    return d;
  }
}

template <BlockKind K>
void encode_all(const uint32_t* values, uint32_t previous, uint32_t* stored) {
  for (size_t at = 0; at < kBlockLen; at += 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(stored + at), encode_eight<K>(values, at, previous));
  }
}

template <unsigned W, BlockKind K>
void pack(const uint32_t* in, uint32_t previous, uint8_t* out) {
  // Plain has no deltas to compute and width 0 writes nothing, so both go straight to the SSE2
  // kernel.
  if constexpr (K == BlockKind::Plain || W == 0) {
    sse2::pack<W, BlockKind::Plain>(in, previous, out);
  } else {
    alignas(32) uint32_t stored[kBlockLen];
    encode_all<K>(in, previous, stored);
    // The deltas are already taken, so the kind passed on must be Plain; a sorted kind would code
    // them twice.
    sse2::pack<W, BlockKind::Plain>(stored, 0, out);
  }
}

template <BlockKind K>
uint8_t num_bits_of(const uint32_t* values, uint32_t previous) {
  __m256i all = _mm256_setzero_si256();
  for (size_t at = 0; at < kBlockLen; at += 8) all = _mm256_or_si256(all, encode_eight<K>(values, at, previous));
  __m128i x = _mm_or_si128(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
  x = _mm_or_si128(x, _mm_shuffle_epi32(x, 0x4E));
  x = _mm_or_si128(x, _mm_shuffle_epi32(x, 0xB1));
  return bits_of(static_cast<uint32_t>(_mm_cvtsi128_si32(x)));
}

uint8_t num_bits(const uint32_t* values, BlockKind kind, uint32_t previous) {
  switch (kind) {
    case BlockKind::Plain: return num_bits_of<BlockKind::Plain>(values, previous);
    case BlockKind::Sorted: return num_bits_of<BlockKind::Sorted>(values, previous);
    default: return num_bits_of<BlockKind::StrictlySorted>(values, previous);
  }
}

}  // namespace avx2
#pragma GCC pop_options

#endif  // QUERNIX_BLOCK_PACKER_X86

// Gives the scalar routine the signature the tables need, with width and kind fixed by the
// instance.
template <unsigned W, BlockKind K>
void scalar_pack(const uint32_t* in, uint32_t previous, uint8_t* out) {
  pack_scalar(in, W, K, previous, out);
}
template <unsigned W, BlockKind K>
void scalar_unpack(const uint8_t* data, uint32_t previous, uint32_t* out) {
  unpack_scalar(data, W, K, previous, out);
}

// One form's kernels, indexed [kind][width].
struct Kernels {
  // 33 entries cover the widths 0 to 32 inclusive.
  PackFn pack[3][33];
  UnpackFn unpack[3][33];
  NumBitsFn num_bits;
};

// Expands Pick over all widths once per kind, so a form only has to supply a template with pack
// and unpack members.
template <template <unsigned, BlockKind> class Pick, unsigned... W>
constexpr Kernels make_kernels(NumBitsFn num_bits, std::integer_sequence<unsigned, W...>) {
  return Kernels{{{Pick<W, BlockKind::Plain>::pack...},
                  {Pick<W, BlockKind::Sorted>::pack...},
                  {Pick<W, BlockKind::StrictlySorted>::pack...}},
                 {{Pick<W, BlockKind::Plain>::unpack...},
                  {Pick<W, BlockKind::Sorted>::unpack...},
                  {Pick<W, BlockKind::StrictlySorted>::unpack...}},
                 num_bits};
}

template <unsigned W, BlockKind K>
struct ScalarPick {
  static constexpr PackFn pack = &scalar_pack<W, K>;
  static constexpr UnpackFn unpack = &scalar_unpack<W, K>;
};
constexpr auto kWidths = std::make_integer_sequence<unsigned, 33>{};
constexpr Kernels kScalar = make_kernels<ScalarPick>(&num_bits_scalar, kWidths);

#if QUERNIX_BLOCK_PACKER_X86
template <unsigned W, BlockKind K>
struct Sse2Pick {
  static constexpr PackFn pack = &sse2::pack<W, K>;
  static constexpr UnpackFn unpack = &sse2::unpack<W, K>;
};
template <unsigned W, BlockKind K>
struct Avx2Pick {
  static constexpr PackFn pack = &avx2::pack<W, K>;
  static constexpr UnpackFn unpack = &avx2::unpack<W, K>;
};
constexpr Kernels kSse2 = make_kernels<Sse2Pick>(&sse2::num_bits, kWidths);
constexpr Kernels kAvx2 = make_kernels<Avx2Pick>(&avx2::num_bits, kWidths);
#endif

BlockPackerForm detect_form() {
#if QUERNIX_BLOCK_PACKER_X86
  // Fills in the processor data in case this runs during static initialization, before the runtime
  // has done so.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? BlockPackerForm::Avx2 : BlockPackerForm::Sse2;
#else
  return BlockPackerForm::Scalar;
#endif
}

// Does not check support itself; callers pass a detected form or go through checked_kernels.
const Kernels& kernels_of(BlockPackerForm form) {
  switch (form) {
#if QUERNIX_BLOCK_PACKER_X86
    case BlockPackerForm::Avx2: return kAvx2;
    case BlockPackerForm::Sse2: return kSse2;
#endif
    default: return kScalar;
  }
}

struct Chosen {
  BlockPackerForm form;
  const Kernels* kernels;
};
const Chosen& chosen() {
  // A function-local static is initialized once, even when several threads make the first call
  // together.
  static const Chosen c = [] {
    const BlockPackerForm f = detect_form();
    return Chosen{f, &kernels_of(f)};
  }();
  return c;
}

// Stops with a panic before an instruction the processor lacks could be executed.
const Kernels& checked_kernels(BlockPackerForm form) {
  if (!block_packer_form_supported(form)) panic("block packer form not supported here");
  return kernels_of(form);
}

// Must come before the table lookup, since a width above 32 would index past the 33 entries.
void check_width(uint8_t width) {
  if (width > 32) panic("assertion failed: num_bits <= 32");
}

}  // namespace

// Support is nested: a processor detected as Avx2 also runs Sse2, and Scalar runs everywhere.
bool block_packer_form_supported(BlockPackerForm form) {
  const BlockPackerForm best = chosen().form;
  switch (form) {
    case BlockPackerForm::Scalar: return true;
    case BlockPackerForm::Sse2: return best != BlockPackerForm::Scalar;
    case BlockPackerForm::Avx2: return best == BlockPackerForm::Avx2;
  }
  // Reached only by a value that is none of the enumerators.
  return false;
}

BlockPackerForm block_packer_form() { return chosen().form; }

std::string_view block_packer_form_name(BlockPackerForm form) {
  switch (form) {
    case BlockPackerForm::Scalar: return "scalar";
    case BlockPackerForm::Sse2: return "sse2";
    case BlockPackerForm::Avx2: return "avx2";
  }
  return "?";
}

uint8_t block_num_bits_128(const uint32_t* values, BlockKind kind, uint32_t previous) {
  return chosen().kernels->num_bits(values, kind, previous);
}

size_t pack_block_128(const uint32_t* values, uint8_t width, BlockKind kind, uint32_t previous,
                      uint8_t* out) {
  check_width(width);
  chosen().kernels->pack[kind_index(kind)][width](values, previous, out);
  // The size depends on the width alone, so the kernels return nothing.
  return packed_block_len(width);
}

size_t unpack_block_128(const uint8_t* data, uint8_t width, BlockKind kind, uint32_t previous,
                        uint32_t* out) {
  check_width(width);
  chosen().kernels->unpack[kind_index(kind)][width](data, previous, out);
  return packed_block_len(width);
}

uint8_t block_num_bits_128_with(BlockPackerForm form, const uint32_t* values, BlockKind kind,
                                uint32_t previous) {
  return checked_kernels(form).num_bits(values, kind, previous);
}

size_t pack_block_128_with(BlockPackerForm form, const uint32_t* values, uint8_t width,
                           BlockKind kind, uint32_t previous, uint8_t* out) {
  check_width(width);
  checked_kernels(form).pack[kind_index(kind)][width](values, previous, out);
  return packed_block_len(width);
}

size_t unpack_block_128_with(BlockPackerForm form, const uint8_t* data, uint8_t width,
                             BlockKind kind, uint32_t previous, uint32_t* out) {
  check_width(width);
  checked_kernels(form).unpack[kind_index(kind)][width](data, previous, out);
  return packed_block_len(width);
}

}  // namespace quernix
