#pragma once
// Blocks of 128 unsigned 32-bit values bit-packed at one width w (0-32) into 16 * w bytes, in four
// interleaved lanes: value n lies in lane n mod 4 at slot n / 4; each lane is a bit stream, least
// significant bit first, held by the little-endian 32-bit words lane, lane + 4, lane + 8, ... So
// output row j (16 bytes) is word j of lanes 0, 1, 2, 3, and one SSE2 register holds one row.
// Width 0 stores nothing. The postings and positions of the inverted index use this layout.
//
// Kinds: Plain stores the values; Sorted stores value[n] - value[n-1]; StrictlySorted stores
// value[n] - value[n-1] - 1; value[-1] is the caller's `previous`, arithmetic wraps at 32 bits.
//
// A scalar form, an SSE2 form and an AVX2 form give identical results; the fastest form the
// processor supports is chosen once per process.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quernix {

inline constexpr size_t kBlockLen = 128;

enum class BlockKind : uint8_t { Plain, Sorted, StrictlySorted };

constexpr size_t packed_block_len(uint32_t width) { return 16 * size_t{width}; }

// Width of the largest stored value of the block (0 when all are 0).
uint8_t block_num_bits_128(const uint32_t* values, BlockKind kind, uint32_t previous);

// Packs values[0..128) into out[0..16 * width); returns 16 * width. Stored values are cut to
// `width` bits, so a width below block_num_bits_128 loses data but never spills.
size_t pack_block_128(const uint32_t* values, uint8_t width, BlockKind kind, uint32_t previous,
                      uint8_t* out);

// Unpacks 128 values from data[0..16 * width) into out[0..128); returns 16 * width. The caller
// checks that width <= 32 and that the data holds 16 * width bytes.
size_t unpack_block_128(const uint8_t* data, uint8_t width, BlockKind kind, uint32_t previous,
                        uint32_t* out);

// The individual forms, for tests and benchmarks; each is available only where supported.
enum class BlockPackerForm : uint8_t { Scalar, Sse2, Avx2 };
bool block_packer_form_supported(BlockPackerForm form);
BlockPackerForm block_packer_form();  // the one chosen for this process
std::string_view block_packer_form_name(BlockPackerForm form);
uint8_t block_num_bits_128_with(BlockPackerForm form, const uint32_t* values, BlockKind kind,
                                uint32_t previous);
size_t pack_block_128_with(BlockPackerForm form, const uint32_t* values, uint8_t width,
                           BlockKind kind, uint32_t previous, uint8_t* out);
size_t unpack_block_128_with(BlockPackerForm form, const uint8_t* data, uint8_t width,
                             BlockKind kind, uint32_t previous, uint32_t* out);

}  // namespace quernix
