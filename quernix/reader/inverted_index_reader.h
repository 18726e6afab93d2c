#pragma once
// Everything one segment stores about the terms of one field: the term dictionary (key to
// ordinal to term info), the postings and positions bytes, the field's record option and its
// total token count. Immutable and shared by the segment reader's cache and every caller.

#include <cstdint>
#include <optional>

#include "quernix/common/error.h"
#include "quernix/directory/directory.h"
#include "quernix/reader/block_segment_postings.h"
#include "quernix/reader/segment_postings.h"
#include "quernix/schema/field_type.h"
#include "quernix/schema/term.h"
#include "quernix/termdict/termdict.h"

namespace quernix {

// What a reader gives when asked for `requested` on a field that indexed `indexed`: the lower.
inline RecordOption downgrade(RecordOption indexed, RecordOption requested) {
  return static_cast<uint8_t>(indexed) < static_cast<uint8_t>(requested) ? indexed : requested;
}

// The record option a field's postings are written with, or none when it is not indexed: text
// and JSON fields by their indexing options, facets always basic, other kinds basic when indexed.
std::optional<RecordOption> indexed_record_option(const FieldType& type);

class InvertedIndexReader {
 public:
  // postings: the field's postings slice without its 8-byte token count. Doc ids above max_doc
  // are refused as corrupt.
  InvertedIndexReader(TermDictionary terms, FileSlice postings, FileSlice positions,
                      RecordOption record_option, uint64_t total_num_tokens, uint32_t max_doc)
      : terms_(std::move(terms)),
        postings_(std::move(postings)),
        positions_(std::move(positions)),
        record_option_(record_option),
        total_num_tokens_(total_num_tokens),
        max_doc_(max_doc) {}
  // No terms, no postings, 0 tokens.
  static InvertedIndexReader empty(RecordOption record_option);

  // The term's info, or nothing when absent (the term's field is not checked).
  IoResult<std::optional<TermInfo>> get_term_info(const Term& term) const;
  IoResult<uint32_t> doc_freq(const Term& term) const;
  uint64_t total_num_tokens() const { return total_num_tokens_; }
  const TermDictionary& terms() const { return terms_; }
  RecordOption record_option() const { return record_option_; }
  const FileSlice& postings_body() const { return postings_; }
  const FileSlice& positions_slice() const { return positions_; }

  // The term's postings, read with `requested` lowered to what the field indexed. Ranges and
  // layout that do not fit the data are invalid data.
  IoResult<SegmentPostings> read_postings_from_terminfo(const TermInfo& info,
                                                        RecordOption requested) const;
  IoResult<BlockSegmentPostings> read_block_postings_from_terminfo(const TermInfo& info,
                                                                   RecordOption requested) const;
  IoResult<std::optional<SegmentPostings>> read_postings(const Term& term,
                                                         RecordOption requested) const;
  IoResult<std::optional<BlockSegmentPostings>> read_block_postings(
      const Term& term, RecordOption requested) const;

 private:
  TermDictionary terms_;
  FileSlice postings_;
  FileSlice positions_;
  RecordOption record_option_;
  uint64_t total_num_tokens_;
  uint32_t max_doc_;
};

}  // namespace quernix
