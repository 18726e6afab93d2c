#pragma once
// A term's postings walked block by block: full blocks of 128 bit-packed doc ids (and term
// frequencies), described by the skip list, then one VInt tail of fewer than 128 documents.
//
// The layout is checked when the postings are opened (skip entries, widths, block lengths, doc
// counts); doc ids are checked as each block is decoded. Damaged data ends the postings: the
// current block reads as empty, every later move gives TERMINATED, and error() holds the cause.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "quernix/common/error.h"
#include "quernix/common/owned_bytes.h"
#include "quernix/query/bm25.h"
#include "quernix/query/doc_set.h"
#include "quernix/reader/fieldnorm_reader.h"
#include "quernix/reader/skip_reader.h"
#include "quernix/schema/field_type.h"

namespace quernix {

enum class FreqReadingOption : uint8_t { NoFreq = 0, SkipFreq = 1, ReadFreq = 2 };

class BlockSegmentPostings {
 public:
  static constexpr size_t kBlock = 128;

  // data: the term's postings bytes; record_option: what the field indexed; requested: what the
  // caller reads. Every doc id must lie below max_doc.
  static IoResult<BlockSegmentPostings> open(uint32_t doc_freq, OwnedBytes data,
                                             RecordOption record_option, RecordOption requested,
                                             uint32_t max_doc);
  static BlockSegmentPostings empty();

  // The valid doc ids and frequencies of the loaded block.
  std::span<const DocId> docs() const { return {docs_.data(), doc_len_}; }
  std::span<const uint32_t> freqs() const { return {freqs_.data(), freq_len_}; }
  // Entry i of the 128-entry arrays (TERMINATED and 1 past the valid ones).
  DocId doc(size_t i) const { return docs_[i]; }
  uint32_t freq(size_t i) const { return freqs_[i]; }
  uint32_t doc_freq() const { return doc_freq_; }
  FreqReadingOption freq_reading_option() const { return freq_option_; }

  void load_block();
  void advance();
  // Moves the skip list only; the block is decoded by the next load.
  void shallow_seek(DocId target);
  // The index in the block of the first doc id >= target.
  size_t seek(DocId target);
  // The highest score a document of the current block can reach.
  Score block_max_score(const FieldNormReader& fieldnorms, const Bm25Weight& weight);

  const SkipReader& skip_reader() const { return skip_; }
  DocId last_doc_in_block() const { return skip_.last_doc_in_block(); }
  uint64_t position_offset() const { return skip_.position_offset(); }
  const std::optional<IoError>& error() const { return error_; }

 private:
  BlockSegmentPostings() { docs_.fill(TERMINATED); freqs_.fill(1); }
  void corrupted(std::string what);
  void load_bitpacked(const BlockInfo& info);
  void load_tail(uint32_t num_docs);

  std::array<DocId, kBlock> docs_;
  size_t doc_len_ = 0;
  std::array<uint32_t, kBlock> freqs_;
  size_t freq_len_ = 0;
  FreqReadingOption freq_option_ = FreqReadingOption::NoFreq;
  std::optional<Score> block_max_score_cache_;
  uint32_t doc_freq_ = 0;
  uint32_t max_doc_ = 0;
  OwnedBytes data_;  // the block data (skip entries removed)
  SkipReader skip_;
  bool block_loaded_ = false;
  std::optional<IoError> error_;
};

}  // namespace quernix
