#pragma once
// Writes the inverted index of a segment, field by field and term by term in increasing order:
// postings into ".idx", positions into ".pos" and the term dictionary into ".term" (layouts in
// quernix/common/postings_layout.h and quernix/termdict/termdict.h). Each field's ".idx" slice
// starts with the field's token count; term postings offsets count from after it.
//
// Calling order: new_field, then per term new_term, write_doc for each document (increasing),
// close_term; then the field serializer's close; the next field; finally close.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/common/postings_layout.h"
#include "quernix/schema/schema.h"
#include "quernix/reader/fieldnorm_reader.h"
#include "quernix/termdict/composite_file.h"
#include "quernix/termdict/termdict.h"

namespace quernix {

class FieldPostingsSerializer;

class PostingsSerializer {
 public:
  PostingsSerializer(CompositeFileWriter terms, CompositeFileWriter postings,
                     CompositeFileWriter positions, Schema schema);
  PostingsSerializer(PostingsSerializer&&) noexcept = default;

  // Announces the field in ".term", ".idx" and ".pos" and writes its token count. The field
  // serializer writes through this serializer, which must outlive it and stay in place (not be
  // moved) meanwhile; fields go one at a time.
  IoResult<FieldPostingsSerializer> new_field(Field field, uint64_t total_num_tokens,
                                              std::optional<FieldNormReader> fieldnorm_reader);
  // Closes the three files.
  IoResult<void> close();

 private:
  CompositeFileWriter terms_;
  CompositeFileWriter postings_;
  CompositeFileWriter positions_;
  Schema schema_;
};

class FieldPostingsSerializer {
 public:
  FieldPostingsSerializer(FieldPostingsSerializer&&) noexcept = default;
  FieldPostingsSerializer& operator=(FieldPostingsSerializer&&) noexcept = default;

  // Starts a term; term_doc_freq serves only the block maxima. A key that is not greater than
  // the previous one fails with the term dictionary's error, and so does a doc freq above the
  // segment's document count (possible only with damaged merge sources).
  IoResult<void> new_term(std::span<const uint8_t> term, uint32_t term_doc_freq, bool has_freq);
  // Documents strictly increase within a term; tf is 0 when the term records none; with
  // positions there are exactly tf position deltas.
  void write_doc(uint32_t doc, uint32_t term_freq, std::span<const uint32_t> position_deltas);
  // Writes the term's postings and positions and records its term info. No-op without a term.
  IoResult<void> close_term();
  // Closes an open term and finishes the field's term dictionary.
  IoResult<void> close();

  RecordOption record_option() const { return record_option_; }
  float average_fieldnorm() const { return average_fieldnorm_; }

 private:
  friend class PostingsSerializer;
  FieldPostingsSerializer(WritePtr& postings, WritePtr& positions, TermDictionaryBuilder terms,
                          RecordOption option, uint64_t total_num_tokens,
                          std::optional<FieldNormReader> fieldnorm_reader);
  void write_block();
  void flush_position_block();
  uint8_t fieldnorm_id(uint32_t doc) const;

  WritePtr* postings_out_;
  WritePtr* positions_out_;
  uint64_t postings_start_;   // file offset of the field's postings body
  uint64_t positions_start_;  // file offset of the field's positions slice
  TermDictionaryBuilder term_dictionary_;
  std::optional<FieldNormReader> fieldnorm_reader_;
  RecordOption record_option_;
  float average_fieldnorm_ = 0;

  uint32_t block_docs_[postings::kBlockSize];
  uint32_t block_tfs_[postings::kBlockSize];
  size_t block_len_ = 0;
  uint32_t last_doc_encoded_ = 0;
  std::vector<uint8_t> postings_buffer_;
  std::vector<uint8_t> skip_buffer_;
  bool term_has_freq_ = false;
  bool has_bm25_ = false;
  float bm25_cache_[256];  // k1 * (1 - b + b * length(id) / average), for the block maxima

  bool has_positions_ = false;
  uint32_t position_block_[postings::kBlockSize];
  size_t position_block_len_ = 0;
  std::vector<uint8_t> position_widths_;
  std::vector<uint8_t> positions_buffer_;

  bool term_open_ = false;
  TermInfo current_;
  uint32_t num_docs_of_reader_ = 0;
};

}  // namespace quernix
