/*
 * Reads the current document's positions by summing the frequencies before it, and reports errors
 * kept by the cursor or by that read.
 */
#include "quernix/reader/segment_postings.h"

namespace quernix {

std::optional<QuernixError> SegmentPostings::error() const {
  if (block_cursor_.error()) return QuernixError::from_io_error(*block_cursor_.error());
  if (positions_error_) return QuernixError::from_io_error(*positions_error_);
  return std::nullopt;
}

void SegmentPostings::positions_with_offset(uint32_t offset, std::vector<uint32_t>& out) {
  out.clear();
  if (!position_reader_ || positions_error_ || doc() == TERMINATED) return;
  const uint32_t tf = term_freq();
  const DocId block = block_cursor_.doc(0);
  // Start over in a new block, or when the cursor stands before the document already summed to.
  if (block != summed_block_ || summed_doc_ > cur_) {
    summed_block_ = block;
    summed_doc_ = 0;
    summed_offset_ = block_cursor_.position_offset();
  }
  for (; summed_doc_ < cur_; ++summed_doc_) summed_offset_ += block_cursor_.freq(summed_doc_);
  const uint64_t read_offset = summed_offset_;
  if (read_offset + tf > position_reader_->num_positions()) {
    positions_error_ = invalid_data("Corrupted positions: term frequencies point past them");
    return;
  }
  out.resize(tf);
  position_reader_->read(read_offset, out);
  uint32_t sum = offset;
  // Stored values are deltas: 4, 3, 2 with offset 10 become 14, 17, 19.
  for (uint32_t& p : out) {
    sum += p;
    p = sum;
  }
}

}  // namespace quernix
