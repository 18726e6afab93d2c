#pragma once
// The skip list of a term's postings: one entry per full block of 128 documents with the block's
// last doc id, bit widths, position count and block maximum. It moves over whole blocks without
// decoding them. The entries were checked when the postings were opened.

#include <cstdint>
#include <optional>

#include "quernix/common/owned_bytes.h"
#include "quernix/query/bm25.h"
#include "quernix/query/doc_set.h"
#include "quernix/schema/field_type.h"

namespace quernix {

struct BlockInfo {
  bool bitpacked = false;  // else the VInt tail
  uint8_t doc_num_bits = 0;
  bool strict_delta = false;
  uint8_t tf_num_bits = 0;
  uint32_t tf_sum = 0;
  uint8_t block_wand_fieldnorm_id = 0;
  uint32_t block_wand_term_freq = 0;
  uint32_t tail_num_docs = 0;
};

// Bytes of one skip entry for the record option of the skip data: 5, 8 or 12.
size_t skip_entry_len(RecordOption skip_info);

class SkipReader {
 public:
  SkipReader() = default;  // no documents
  SkipReader(OwnedBytes skip_data, uint32_t doc_freq, RecordOption skip_info);

  DocId last_doc_in_block() const { return last_doc_in_block_; }
  DocId last_doc_in_previous_block() const { return last_doc_in_previous_block_; }
  uint64_t byte_offset() const { return byte_offset_; }
  uint32_t remaining_docs() const { return remaining_docs_; }
  uint64_t position_offset() const { return position_offset_; }
  const BlockInfo& block_info() const { return info_; }

  void advance();
  // Moves to the block that may hold target; whether it moved.
  bool seek(DocId target);
  // The block maximum of a full block; nothing for the tail.
  std::optional<Score> block_max_score(const Bm25Weight& weight) const;
  // Ends the list: damaged block data was found.
  void terminate();

 private:
  void read_block_info();
  OwnedBytes data_;
  size_t pos_ = 0;
  RecordOption skip_info_ = RecordOption::Basic;
  DocId last_doc_in_block_ = TERMINATED;
  DocId last_doc_in_previous_block_ = 0;
  uint64_t byte_offset_ = 0;
  uint32_t remaining_docs_ = 0;
  uint64_t position_offset_ = 0;
  BlockInfo info_;
};

}  // namespace quernix
