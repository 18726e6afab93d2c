/*
 * Gives random access to a stream of packed 128-value blocks with a VInt tail, tuned for offsets
 * that grow. bit_widths_ and positions_ are cut so that they begin at the anchor, a block
 * boundary, while buffer_ holds one decoded block at or after it. open checks the whole layout
 * once, and load_block relies on that when it decodes without checks.
 */
#include "quernix/reader/position_reader.h"

#include <algorithm>

#include "quernix/common/block_packer.h"
#include "quernix/common/vint.h"

namespace quernix {

IoResult<PositionReader> PositionReader::open(OwnedBytes bytes) {
  ByteSpan cursor = bytes.span();
  auto num_blocks = VInt::read_u64(cursor);
  if (!num_blocks) return std::unexpected(num_blocks.error());
  const size_t header = bytes.size() - cursor.size();
  // Checked before slicing: it keeps the widths inside the data and the sum of header and count
  // from overflowing.
  if (*num_blocks > cursor.size()) {
    return std::unexpected(invalid_data("Corrupted positions: block widths past the data"));
  }
  PositionReader r;
  r.bit_widths_ = bytes.slice(header, header + *num_blocks);
  r.positions_ = bytes.slice_from(header + *num_blocks);
  uint64_t packed = 0;
  for (uint8_t w : r.bit_widths_.span()) {
    if (w > 32) return std::unexpected(invalid_data("Corrupted positions: bit width above 32"));
    packed += packed_block_len(w);
  }
  if (packed > r.positions_.size()) {
    return std::unexpected(invalid_data("Corrupted positions: blocks run past the data"));
  }
  ByteSpan tail = r.positions_.span().subspan(packed);
  uint64_t tail_len = 0;
  // Decodes the tail only to validate and count it, with 128 values still accepted. Two blocks and
  // 5 tail values make 261 positions.
  while (!tail.empty()) {
    auto v = VInt::read_u64(tail);
    if (!v || *v > UINT32_MAX || ++tail_len > 128) {
      return std::unexpected(invalid_data("Corrupted positions: damaged tail"));
    }
  }
  r.num_positions_ = 128 * *num_blocks + tail_len;
  r.original_bit_widths_ = r.bit_widths_;
  r.original_positions_ = r.positions_;
  return r;
}

void PositionReader::skip_blocks(uint64_t k) {
  uint64_t bytes = 0;
  for (uint64_t i = 0; i < k; ++i) bytes += packed_block_len(bit_widths_[i]);
  bit_widths_.advance(k);
  positions_.advance(bytes);
  anchor_offset_ += 128 * k;
}

// r counts blocks from the anchor, not from the start of the stream. An r past the last width
// means the VInt tail, which begins right after the packed blocks.
void PositionReader::load_block(uint64_t r) {
  uint64_t at = 0;
  for (uint64_t i = 0; i < r && i < bit_widths_.size(); ++i) at += packed_block_len(bit_widths_[i]);
  if (r < bit_widths_.size()) {
    unpack_block_128(positions_.data() + at, bit_widths_[r], BlockKind::Plain, 0,
                     buffer_.data());
  } else {
    ByteSpan tail = positions_.span().subspan(at);
    for (size_t i = 0; i < 128 && !tail.empty(); ++i) {
      buffer_[i] = static_cast<uint32_t>(*VInt::read_u64(tail));
    }
  }
  block_offset_ = anchor_offset_ + 128 * r;
}

void PositionReader::read(uint64_t offset, std::span<uint32_t> out) {
  // Bytes before the anchor were cut off by skip_blocks, so going back needs the original slices.
  // An offset between the anchor and the buffered block needs no rewind.
  if (offset < anchor_offset_) {
    bit_widths_ = original_bit_widths_;
    positions_ = original_positions_;
    block_offset_ = kNothingLoaded;
    anchor_offset_ = 0;
  }
  if (offset - block_offset_ >= 128 || offset < block_offset_) {
    skip_blocks((offset - anchor_offset_) / 128);
    load_block(0);
  } else {
    // The wanted block is already decoded, but a longer read may have left it ahead of the anchor.
    // Reading 200 values at offset 100 ends with block 256 buffered and the anchor at 0; a read at
    // 300 then moves the anchor to 256 without decoding.
    skip_blocks((block_offset_ - anchor_offset_) / 128);
  }
  size_t in_block = static_cast<size_t>(offset % 128);
  size_t done = 0;
  uint64_t next = 1;
  // The anchor now sits on the block of offset, so load_block(1) is the one after it. The strict
  // comparison keeps a read that ends on a block boundary from loading a further block.
  while (out.size() - done > 128 - in_block) {
    const size_t n = 128 - in_block;
    std::copy_n(buffer_.begin() + static_cast<long>(in_block), n, out.begin() + static_cast<long>(done));
    done += n;
    in_block = 0;
    load_block(next++);
  }
  std::copy_n(buffer_.begin() + static_cast<long>(in_block), out.size() - done,
              out.begin() + static_cast<long>(done));
}

}  // namespace quernix
