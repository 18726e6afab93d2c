#pragma once
// The position stream of one term: every document's positions as deltas, document after
// document, in bit-packed blocks of 128 with a VInt tail. Reads at increasing offsets never decode
// a block twice; an offset before the current block rewinds to the start.
//   VInt B | B bit widths | B blocks of 128 plain values | at most 128 VInts
// The layout is checked on opening, so every read inside num_positions() stays in the data.

#include <array>
#include <cstdint>
#include <limits>
#include <span>

#include "quernix/common/error.h"
#include "quernix/common/owned_bytes.h"

namespace quernix {

class PositionReader {
 public:
  static IoResult<PositionReader> open(OwnedBytes bytes);

  // Values in the stream.
  uint64_t num_positions() const { return num_positions_; }
  // Copies the values [offset, offset + out.size()); the range lies within num_positions().
  void read(uint64_t offset, std::span<uint32_t> out);

 private:
  PositionReader() = default;
  void skip_blocks(uint64_t k);
  void load_block(uint64_t r);

  static constexpr uint64_t kNothingLoaded = std::numeric_limits<int64_t>::max();
  OwnedBytes bit_widths_;
  OwnedBytes positions_;
  OwnedBytes original_bit_widths_;
  OwnedBytes original_positions_;
  std::array<uint32_t, 128> buffer_{};
  uint64_t block_offset_ = kNothingLoaded;
  uint64_t anchor_offset_ = 0;
  uint64_t num_positions_ = 0;
};

}  // namespace quernix
