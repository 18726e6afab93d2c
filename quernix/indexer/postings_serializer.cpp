/*
 * Writes the inverted index of a segment, field by field and term by term, into three files: term
 * dictionary, postings and positions. For each field the order is new_field, then new_term,
 * write_doc in increasing document order and close_term for each term, then the field's close;
 * PostingsSerializer::close comes last. Full blocks are bit-packed as they fill and the remainder
 * is written as VInts. A term's data stays in memory until close_term, because the skip entries
 * that go in front of the postings are complete only then.
 */
#include "quernix/indexer/postings_serializer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "quernix/common/block_packer.h"
#include "quernix/common/fieldnorm.h"
#include "quernix/common/vint.h"

namespace quernix {

namespace {

// BM25 parameters. The best pair that write_block stores for a block is the maximum for these
// values, so scoring with others could exceed the bound derived from it.
constexpr float kK1 = 1.2f;
constexpr float kB = 0.75f;

// A type without text indexing, such as a number, records document ids only.
RecordOption record_option_of(const FieldType& type) {
  if (const TextFieldIndexing* indexing = type.text_indexing()) return indexing->record;
  return RecordOption::Basic;
}

bool includes_freqs(RecordOption o) { return o != RecordOption::Basic; }

}  // namespace

PostingsSerializer::PostingsSerializer(CompositeFileWriter terms, CompositeFileWriter postings,
                                       CompositeFileWriter positions, Schema schema)
    : terms_(std::move(terms)),
      postings_(std::move(postings)),
      positions_(std::move(positions)),
      schema_(std::move(schema)) {}

// The token count is written before the field serializer is built, so the offsets in its TermInfo
// entries start after those 8 bytes. The serializer keeps pointers to the postings and positions
// outputs, which must stay valid until it is closed.
IoResult<FieldPostingsSerializer> PostingsSerializer::new_field(
    Field field, uint64_t total_num_tokens, std::optional<FieldNormReader> fieldnorm_reader) {
  WritePtr& term_out = terms_.announce_field(field);
  WritePtr& postings_out = postings_.announce_field(field);
  WritePtr& positions_out = positions_.announce_field(field);
  std::vector<uint8_t> count;
  append_u64_le(total_num_tokens, count);
  if (auto r = postings_out.write_all(count); !r) return std::unexpected(r.error());
  auto dictionary = TermDictionaryBuilder::create(term_out);
  if (!dictionary) return std::unexpected(dictionary.error());
  return FieldPostingsSerializer(postings_out, positions_out, std::move(*dictionary),
                                 record_option_of(schema_.field_entry(field).field_type),
                                 total_num_tokens, std::move(fieldnorm_reader));
}

// Comes after the last field's close, which may still write an open term to these files.
IoResult<void> PostingsSerializer::close() {
  if (auto r = terms_.close(); !r) return r;
  if (auto r = postings_.close(); !r) return r;
  return positions_.close();
}

FieldPostingsSerializer::FieldPostingsSerializer(WritePtr& postings, WritePtr& positions,
                                                 TermDictionaryBuilder terms, RecordOption option,
                                                 uint64_t total_num_tokens,
                                                 std::optional<FieldNormReader> fieldnorm_reader)
    : postings_out_(&postings),
      positions_out_(&positions),
      postings_start_(postings.written_bytes()),
      positions_start_(positions.written_bytes()),
      term_dictionary_(std::move(terms)),
      fieldnorm_reader_(std::move(fieldnorm_reader)),
      record_option_(option),
      has_positions_(option == RecordOption::Position) {
  if (fieldnorm_reader_) {
    num_docs_of_reader_ = fieldnorm_reader_->num_docs();
    // 1000 tokens over 50 documents give an average of 20. A reader without documents skips the
    // division, and new_term then leaves the BM25 data out.
    if (num_docs_of_reader_ > 0) {
      average_fieldnorm_ =
          static_cast<float>(total_num_tokens) / static_cast<float>(num_docs_of_reader_);
    }
  }
  if (has_positions_) positions_buffer_.reserve(128'000);
}

// Reached from write_block only while has_bm25_ is set, which implies that a fieldnorm reader is
// present.
uint8_t FieldPostingsSerializer::fieldnorm_id(uint32_t doc) const {
  if (doc >= num_docs_of_reader_) panic("document outside the fieldnorm reader");
  return fieldnorm_reader_->fieldnorm_id(doc);
}

IoResult<void> FieldPostingsSerializer::new_term(std::span<const uint8_t> term,
                                                 uint32_t term_doc_freq, bool has_freq) {
  if (term_open_) panic("Called new_term, while the previous term was not closed.");
  term_open_ = true;
  block_len_ = 0;
  last_doc_encoded_ = 0;
  current_ = TermInfo{};
  // The buffers were emptied by the previous close_term, so the bytes written so far are exactly
  // where this term will start.
  current_.postings_start = current_.postings_end = postings_out_->written_bytes() - postings_start_;
  if (has_positions_) {
    current_.positions_start = current_.positions_end =
        positions_out_->written_bytes() - positions_start_;
  }
  // The key goes in now and its TermInfo follows in close_term; the two calls have to stay paired
  // and in the same order.
  if (auto r = term_dictionary_.insert_key(term); !r) return r;

  has_bm25_ = false;
  term_has_freq_ = includes_freqs(record_option_) && has_freq;
  if (term_has_freq_ && fieldnorm_reader_ && num_docs_of_reader_ > 0) {
    // When this error is returned the term is already open and its key inserted, so a further
    // new_term would panic.
    if (term_doc_freq > num_docs_of_reader_) {
      return std::unexpected(invalid_data("term doc freq " + std::to_string(term_doc_freq) +
                                          " above the segment's document count " +
                                          std::to_string(num_docs_of_reader_)));
    }
    has_bm25_ = true;
    const float average = bm25_usable_average(average_fieldnorm_);
    // Tabulates the length part of the BM25 denominator for each fieldnorm id. A document of
    // average length gets 1.2 * (0.25 + 0.75) = 1.2, so a frequency of 3 scores 3 / 4.2, about
    // 0.71.
    for (int id = 0; id < 256; ++id) {
      bm25_cache_[id] =
          kK1 * (1.0f - kB + kB * static_cast<float>(id_to_fieldnorm(static_cast<uint8_t>(id))) / average);
    }
  }
  return {};
}

// Documents must come in strictly increasing order, since blocks and tail store differences.
// Position blocks fill independently of document blocks and can span several documents.
void FieldPostingsSerializer::write_doc(uint32_t doc, uint32_t term_freq,
                                        std::span<const uint32_t> position_deltas) {
  current_.doc_freq += 1;
  block_docs_[block_len_] = doc;
  block_tfs_[block_len_] = term_freq;
  if (++block_len_ == postings::kBlockSize) write_block();
  if (has_positions_) {
    if (position_deltas.size() != term_freq) panic("positions count differs from the term frequency");
    for (uint32_t delta : position_deltas) {
      position_block_[position_block_len_] = delta;
      if (++position_block_len_ == postings::kBlockSize) flush_position_block();
    }
  }
}

void FieldPostingsSerializer::write_block() {
  // 0 means that no block has been written yet; it cannot be the end of a full block, whose ids
  // rise strictly. The first block needs its own start value because document 0 may be in it.
  const uint32_t previous = last_doc_encoded_ == 0 ? postings::kFirstBlockPrevious : last_doc_encoded_;
  const uint8_t doc_width = block_num_bits_128(block_docs_, BlockKind::StrictlySorted, previous);
  size_t at = postings_buffer_.size();
  postings_buffer_.resize(at + packed_block_len(doc_width));
  pack_block_128(block_docs_, doc_width, BlockKind::StrictlySorted, previous,
                 postings_buffer_.data() + at);
  last_doc_encoded_ = block_docs_[postings::kBlockSize - 1];
  // A skip entry is the last document and the document width, 5 bytes. Frequencies add their width
  // and the best pair, for 8 bytes, and positions add the frequency sum, for 12.
  append_u32_le(last_doc_encoded_, skip_buffer_);
  skip_buffer_.push_back(doc_width | postings::kStrictDeltaFlag);

  if (term_has_freq_) {
    uint32_t tf_minus_one[postings::kBlockSize];
    uint32_t tf_sum = 0;
    for (size_t i = 0; i < postings::kBlockSize; ++i) {
      // Full blocks store the frequency minus one, so a block of ones packs as zeros. A frequency
      // of 0 would wrap to the largest 32-bit value.
      tf_minus_one[i] = block_tfs_[i] - 1;
      tf_sum += block_tfs_[i];
    }
    const uint8_t tf_width = block_num_bits_128(tf_minus_one, BlockKind::Plain, 0);
    at = postings_buffer_.size();
    postings_buffer_.resize(at + packed_block_len(tf_width));
    pack_block_128(tf_minus_one, tf_width, BlockKind::Plain, 0, postings_buffer_.data() + at);
    skip_buffer_.push_back(tf_width);
    // The sum equals the number of positions in the block, as write_doc checks, so a reader can
    // pass over them without unpacking frequencies.
    if (record_option_ == RecordOption::Position) append_u32_le(tf_sum, skip_buffer_);

    uint8_t best_fieldnorm_id = 0;
    uint32_t best_tf = 0;
    if (has_bm25_) {
      float best = -1.0f;
      for (size_t i = 0; i < postings::kBlockSize; ++i) {
        const uint8_t id = fieldnorm_id(block_docs_[i]);
        const float tf = static_cast<float>(block_tfs_[i]);
        const float factor = tf / (tf + bm25_cache_[id]);
        // The best pair need not have the highest frequency: 3 at average length gives 0.71, while
        // 4 at twice that length gives 4 / (4 + 2.1), about 0.66. On a tie the later document is
        // kept.
        if (factor >= best) {
          best = factor;
          best_fieldnorm_id = id;
          best_tf = block_tfs_[i];
        }
      }
    }
    skip_buffer_.push_back(best_fieldnorm_id);
    // The cap keeps the frequency within one byte, so a stored value equal to the cap means that
    // many or more.
    skip_buffer_.push_back(static_cast<uint8_t>(std::min<uint32_t>(best_tf, postings::kBlockMaxTfCap)));
  }
  block_len_ = 0;
}

// The values are already deltas and are packed plain. Widths are collected apart because
// close_term writes them all ahead of the blocks.
void FieldPostingsSerializer::flush_position_block() {
  const uint8_t width = block_num_bits_128(position_block_, BlockKind::Plain, 0);
  position_widths_.push_back(width);
  const size_t at = positions_buffer_.size();
  positions_buffer_.resize(at + packed_block_len(width));
  pack_block_128(position_block_, width, BlockKind::Plain, 0, positions_buffer_.data() + at);
  position_block_len_ = 0;
}

IoResult<void> FieldPostingsSerializer::close_term() {
  // Lets close call this whether or not a term is open.
  if (!term_open_) return {};
  // The tail goes straight into the growing buffer: no fixed scratch area to outgrow.
  if (block_len_ > 0) {
    // After a block ending at 200, documents 203 and 210 are written as 3 and 7. Without a block
    // the start is 0, so documents 0 and 5 become 0 and 5.
    uint32_t previous = last_doc_encoded_;
    for (size_t i = 0; i < block_len_; ++i) {
      VInt::write(block_docs_[i] - previous, postings_buffer_);
      previous = block_docs_[i];
    }
    if (term_has_freq_) {
      // Here the frequencies are written as they are, not minus one as in full blocks.
      for (size_t i = 0; i < block_len_; ++i) VInt::write(block_tfs_[i], postings_buffer_);
    }
    block_len_ = 0;
  }
  // This holds exactly when a full block was written. Shorter terms get no skip data, not even a
  // length, so a reader has to decide from doc_freq.
  if (current_.doc_freq >= postings::kBlockSize) {
    std::vector<uint8_t> skip_len;
    VInt::write(skip_buffer_.size(), skip_len);
    if (auto r = postings_out_->write_all(skip_len); !r) return r;
    if (auto r = postings_out_->write_all(skip_buffer_); !r) return r;
  }
  if (auto r = postings_out_->write_all(postings_buffer_); !r) return r;
  // new_term does not clear these buffers, so they must be empty before the next term starts.
  postings_buffer_.clear();
  skip_buffer_.clear();
  has_bm25_ = false;
  current_.postings_end = postings_out_->written_bytes() - postings_start_;

  if (has_positions_) {
    // The tail follows the packed blocks without a length of its own; the total of the frequencies
    // tells how many positions remain.
    for (size_t i = 0; i < position_block_len_; ++i) VInt::write(position_block_[i], positions_buffer_);
    position_block_len_ = 0;
    std::vector<uint8_t> count;
    VInt::write(position_widths_.size(), count);
    if (auto r = positions_out_->write_all(count); !r) return r;
    if (auto r = positions_out_->write_all(position_widths_); !r) return r;
    if (auto r = positions_out_->write_all(positions_buffer_); !r) return r;
    position_widths_.clear();
    positions_buffer_.clear();
    current_.positions_end = positions_out_->written_bytes() - positions_start_;
  }
  // Pushed only now, when the document count and both end offsets are final.
  term_dictionary_.push_term_info(current_);
  term_open_ = false;
  return {};
}

IoResult<void> FieldPostingsSerializer::close() {
  if (auto r = close_term(); !r) return r;
  return term_dictionary_.finish();
}

}  // namespace quernix
