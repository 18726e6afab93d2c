/*
 * Steps through skip entries while keeping the running offsets that a postings decoder needs. The
 * constructor loads the first entry, advance() adds the current block's sizes to the offsets
 * before loading the next, and seek() repeats that up to a target. Fewer than 128 remaining
 * documents form a tail without an entry, marked by a last doc of TERMINATED.
 */
#include "quernix/reader/skip_reader.h"

#include <limits>

#include "quernix/common/postings_layout.h"
#include "quernix/common/vint.h"

namespace quernix {

size_t skip_entry_len(RecordOption skip_info) {
  switch (skip_info) {
    case RecordOption::Basic: return postings::kSkipEntryDocsLen;
    case RecordOption::Freq: return postings::kSkipEntryFreqsLen;
    case RecordOption::Position: return postings::kSkipEntryPositionsLen;
  }
  return postings::kSkipEntryDocsLen;
}

SkipReader::SkipReader(OwnedBytes skip_data, uint32_t doc_freq, RecordOption skip_info)
    : data_(std::move(skip_data)),
      skip_info_(skip_info),
      last_doc_in_block_(doc_freq >= postings::kBlockSize ? 0 : TERMINATED),
      remaining_docs_(doc_freq) {
  info_.tail_num_docs = doc_freq;
  if (doc_freq >= postings::kBlockSize) read_block_info();
}

void SkipReader::read_block_info() {
  // No length is checked here; the callers make sure that a full block, and so an entry, remains.
  const uint8_t* p = data_.data() + pos_;
  last_doc_in_block_ = load_u32_le(p);
  info_ = BlockInfo{};
  info_.bitpacked = true;
  info_.doc_num_bits = p[4] & postings::kDocWidthMask;
  info_.strict_delta = (p[4] & postings::kStrictDeltaFlag) != 0;
  size_t at = 5;
  if (skip_info_ != RecordOption::Basic) {
    info_.tf_num_bits = p[at++];
    if (skip_info_ == RecordOption::Position) {
      info_.tf_sum = load_u32_le(p + at);
      at += 4;
    }
    info_.block_wand_fieldnorm_id = p[at++];
    // A value at the cap means that frequency or more, so it becomes the largest one and the block
    // maximum remains an upper bound.
    const uint8_t tf = p[at++];
    info_.block_wand_term_freq =
        tf == postings::kBlockMaxTfCap ? std::numeric_limits<uint32_t>::max() : tf;
  }
  pos_ += at;
}

void SkipReader::advance() {
  // With 300 documents the remaining count goes 300, 172, 44, then 0 past the tail.
  if (info_.bitpacked) {
    remaining_docs_ -= postings::kBlockSize;
    byte_offset_ += packed_block_len(info_.doc_num_bits) + packed_block_len(info_.tf_num_bits);
    position_offset_ += info_.tf_sum;
  } else {
    remaining_docs_ = 0;
    byte_offset_ = std::numeric_limits<uint64_t>::max();
  }
  last_doc_in_previous_block_ = last_doc_in_block_;
  if (remaining_docs_ >= postings::kBlockSize) {
    read_block_info();
  } else {
    last_doc_in_block_ = TERMINATED;
    info_ = BlockInfo{};
    info_.tail_num_docs = remaining_docs_;
  }
}

bool SkipReader::seek(DocId target) {
  // With last docs 200 and 450, seek(300) moves one block. TERMINATED on the tail ends the loop.
  if (last_doc_in_block_ >= target) return false;
  while (last_doc_in_block_ < target) advance();
  return true;
}

std::optional<Score> SkipReader::block_max_score(const Bm25Weight& weight) const {
  if (!info_.bitpacked) return std::nullopt;
  return weight.score(info_.block_wand_fieldnorm_id, info_.block_wand_term_freq);
}

// Leaves the state of a list read past its tail; position_offset_ stays as it was.
void SkipReader::terminate() {
  remaining_docs_ = 0;
  last_doc_in_block_ = TERMINATED;
  last_doc_in_previous_block_ = TERMINATED;
  byte_offset_ = std::numeric_limits<uint64_t>::max();
  info_ = BlockInfo{};
}

}  // namespace quernix
