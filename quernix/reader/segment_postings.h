#pragma once
// The doc set over one term's postings in one segment, with each document's term frequency and
// positions. It starts on the term's first document. Copies move independently.

#include <cstdint>
#include <optional>
#include <vector>

#include "quernix/query/doc_set.h"
#include "quernix/reader/block_segment_postings.h"
#include "quernix/reader/position_reader.h"

namespace quernix {

class SegmentPostings final : public DocSet {
 public:
  SegmentPostings(BlockSegmentPostings blocks, std::optional<PositionReader> positions)
      : block_cursor_(std::move(blocks)), position_reader_(std::move(positions)) {}
  static SegmentPostings empty() { return SegmentPostings(BlockSegmentPostings::empty(), {}); }

  DocId advance() override {
    if (cur_ == BlockSegmentPostings::kBlock - 1) {
      cur_ = 0;
      block_cursor_.advance();
    } else {
      ++cur_;
    }
    return doc();
  }
  DocId seek(DocId target) override {
    if (doc() >= target) return doc();
    cur_ = block_cursor_.seek(target);
    return doc();
  }
  DocId doc() const override { return block_cursor_.doc(cur_); }
  uint32_t size_hint() const override { return block_cursor_.doc_freq(); }
  std::optional<QuernixError> error() const override;

  uint32_t term_freq() const { return block_cursor_.freq(cur_); }
  // The current document's positions, each increased by offset; empty without positions. A
  // frequency that points past the stored positions gives none and leaves the error.
  void positions_with_offset(uint32_t offset, std::vector<uint32_t>& out);
  void positions(std::vector<uint32_t>& out) { positions_with_offset(0, out); }

  BlockSegmentPostings& block_cursor() { return block_cursor_; }
  const BlockSegmentPostings& block_cursor() const { return block_cursor_; }

 private:
  BlockSegmentPostings block_cursor_;
  size_t cur_ = 0;
  // Where the positions of document summed_doc_ of the block starting at document summed_block_
  // begin: a reader going forward through a block adds only the frequencies it passed since.
  DocId summed_block_ = TERMINATED;
  size_t summed_doc_ = 0;
  uint64_t summed_offset_ = 0;
  std::optional<PositionReader> position_reader_;
  std::optional<IoError> positions_error_;
};

}  // namespace quernix
