#pragma once
// Fixed-width bit packing: value i of width w occupies bits [i*w, (i+1)*w) of the stream, bit k
// being bit (k mod 8) of byte k/8. The stream stores no width, count or padding; its length is
// ceil(n*w/8) bytes. Widths 57-63 are never used (such sets are stored at width 64).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quernix/common/error.h"

namespace quernix {

// Significant bits of a value (0 for 0).
uint8_t compute_num_bits(uint64_t value);
// The width a writer uses for a largest value: its significant bits, or 64 above 56.
uint8_t bit_width_for_max(uint64_t max_value);

// The 32-value block kernel: unpacks 32 values of width num_bits (at most 32) from the 4 * num_bits
// bytes at `in`, the first value starting at bit 0 of in[0], in the stream's bit order.
void unpack_32(uint8_t num_bits, const uint8_t* in, uint32_t* out);

class BitPacker {
 public:
  // Appends one value; the caller guarantees value < 2^num_bits (the packer does not mask).
  void write(uint64_t value, uint8_t num_bits, std::vector<uint8_t>& out);
  // Appends the pending bits rounded up to whole bytes and resets the packer.
  void flush(std::vector<uint8_t>& out);

 private:
  uint64_t mini_buffer_ = 0;  // pending bits, lowest first
  uint32_t pending_ = 0;      // number of pending bits, below 64
};

class BitUnpacker {
 public:
  // Widths 0-56 and 64 only; any other width panics
  // ("assertion failed: num_bits <= 7 * 8 || num_bits == 64").
  explicit BitUnpacker(uint8_t num_bits);
  // For widths read from a file: nothing instead of a panic.
  static std::optional<BitUnpacker> try_new(uint8_t num_bits);

  uint8_t num_bits() const { return num_bits_; }
  uint64_t mask() const { return mask_; }

  // The value at idx. The bit position is computed in 64 bits. Bits past the end of the data
  // read as zero, so a damaged index never reads outside the span.
  uint64_t get(uint64_t idx, std::span<const uint8_t> data) const;
  uint64_t get_slow_path(uint64_t byte_offset, uint32_t bit_shift,
                         std::span<const uint8_t> data) const;

  // out[i] = get(start + i) for every i, reading past the data as zero bits like get. Widths up
  // to 32 decode whole groups of 32 values with the block kernel.
  void get_range(uint64_t start, std::span<uint64_t> out, std::span<const uint8_t> data) const;
  void get_range(uint64_t start, std::span<uint32_t> out, std::span<const uint8_t> data) const;

  // Replaces out with the ids in [start, end), increasing, whose value lies in [low, high].
  // Fails with "Requested index is out of bounds." (invalid input) when the data is shorter
  // than ceil(w*end/8) bytes (widths up to 32).
  IoResult<void> get_batch_u32s(uint64_t low, uint64_t high, uint32_t start, uint32_t end,
                                std::span<const uint8_t> data, std::vector<uint32_t>& out) const;

 private:
  template <class T>
  void decode(uint64_t start, T* out, size_t n, std::span<const uint8_t> data) const;
  uint8_t num_bits_;
  uint64_t mask_;
};

}  // namespace quernix
