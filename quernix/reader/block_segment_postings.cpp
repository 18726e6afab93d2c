/*
 * Opens one term's postings and decodes them a block at a time into two arrays of 128 doc ids and
 * frequencies. Opening splits off the skip list, checks it whole and loads the first block. After
 * that, advance and seek move the skip reader first, and the decoders take the block's offset,
 * widths and preceding doc id from it. block_loaded_ tells whether the arrays match the skip
 * reader's position; a move to another block clears it together with the cached block score.
 * Damage found while decoding is kept in error_, not returned.
 */
#include "quernix/reader/block_segment_postings.h"

#include <cmath>
#include <string>

#include "quernix/common/block_packer.h"
#include "quernix/common/postings_layout.h"
#include "quernix/common/vint.h"

namespace quernix {

namespace {

IoError damaged(std::string what) { return invalid_data("Corrupted postings: " + what); }

// Walks the skip entries once, so that every later read of them and of the full blocks they
// describe stays inside the data.
IoResult<void> check_skip_entries(const OwnedBytes& skip, uint32_t doc_freq,
                                  RecordOption skip_info, uint64_t data_len, uint32_t max_doc) {
  const size_t entry = skip_entry_len(skip_info);
  // A doc_freq of 300 gives 300 / 128 = 2 full blocks and so two entries; the other 44 documents
  // form the tail, which has no entry and is checked when it is decoded.
  const uint64_t blocks = doc_freq / postings::kBlockSize;
  if (blocks * entry > skip.size()) return std::unexpected(damaged("skip list cut short"));
  uint64_t bytes = 0;
  // Starting at -1 lets the first block hold doc 0: ids 0 to 127 end on 127, exactly -1 + 128. The
  // signed 64-bit type keeps that sum from wrapping.
  int64_t previous_last = -1;
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint8_t* p = skip.data() + b * entry;
    const uint32_t last = load_u32_le(p);
    const uint8_t doc_bits = p[4] & postings::kDocWidthMask;
    // A Basic entry has no frequency width, so its sixth byte is not read and the width counts as
    // 0.
    const uint8_t tf_bits = skip_info == RecordOption::Basic ? 0 : p[5];
    // 128 distinct ids end at least 127 above the previous block's last one.
    if (static_cast<int64_t>(last) < previous_last + 128 || last >= max_doc) {
      return std::unexpected(damaged("block ends on doc " + std::to_string(last)));
    }
    if (doc_bits > 32 || tf_bits > 32) return std::unexpected(damaged("bit width above 32"));
    bytes += packed_block_len(doc_bits) + packed_block_len(tf_bits);
    previous_last = last;
  }
  if (bytes > data_len) return std::unexpected(damaged("blocks run past the data"));
  return {};
}

}  // namespace

// Marked as loaded so that load_block leaves the default skip reader alone; the constructor has
// already filled the doc ids with TERMINATED.
BlockSegmentPostings BlockSegmentPostings::empty() {
  BlockSegmentPostings p;
  p.block_loaded_ = true;
  return p;
}

IoResult<BlockSegmentPostings> BlockSegmentPostings::open(uint32_t doc_freq, OwnedBytes data,
                                                          RecordOption record_option,
                                                          RecordOption requested,
                                                          uint32_t max_doc) {
  if (doc_freq > max_doc) {
    return std::unexpected(damaged("document frequency " + std::to_string(doc_freq) +
                                   " above the segment's " + std::to_string(max_doc) +
                                   " documents"));
  }
  BlockSegmentPostings p;
  OwnedBytes skip;
  RecordOption skip_info = record_option;
  if (doc_freq >= postings::kBlockSize) {
    ByteSpan cursor = data.span();
    auto skip_len = VInt::read_u64(cursor);
    if (!skip_len) return std::unexpected(skip_len.error());
    // Reading the length moved the cursor, so the difference in size is the number of bytes the
    // length itself took.
    const size_t header = data.size() - cursor.size();
    if (*skip_len > cursor.size()) return std::unexpected(damaged("skip list past the data"));
    // The skip list is sliced before data is narrowed, because both offsets count from the
    // original start.
    skip = data.slice(header, header + *skip_len);
    data = data.slice_from(header + *skip_len);
    // Terms written without frequencies in a field that has them (numbers in a JSON field)
    // have the short entries.
    if (*skip_len < postings::kSkipEntryFreqsLen * (doc_freq / postings::kBlockSize)) {
      skip_info = RecordOption::Basic;
    }
    if (auto ok = check_skip_entries(skip, doc_freq, skip_info, data.size(), max_doc); !ok) {
      return std::unexpected(ok.error());
    }
  }
  // The entries decide first: without stored frequencies there is nothing to read, whatever was
  // requested. SkipFreq still walks the longer entries but leaves the frequencies undecoded.
  if (skip_info == RecordOption::Basic) {
    p.freq_option_ = FreqReadingOption::NoFreq;
  } else {
    p.freq_option_ = requested == RecordOption::Basic ? FreqReadingOption::SkipFreq
                                                      : FreqReadingOption::ReadFreq;
  }
  p.doc_freq_ = doc_freq;
  p.max_doc_ = max_doc;
  p.data_ = std::move(data);
  p.skip_ = SkipReader(std::move(skip), doc_freq, skip_info);
  // Must come last, since decoding uses the fields set above. Damage in this first block does not
  // make open fail; the caller learns of it through error().
  p.load_block();
  return p;
}

void BlockSegmentPostings::corrupted(std::string what) {
  // The first cause is kept; later ones do not overwrite it.
  if (!error_) error_ = damaged(std::move(what));
  docs_.fill(TERMINATED);
  doc_len_ = 0;
  freq_len_ = 0;
  skip_.terminate();
}

void BlockSegmentPostings::load_bitpacked(const BlockInfo& info) {
  const uint64_t offset = skip_.byte_offset();
  const DocId previous = skip_.last_doc_in_previous_block();
  const uint8_t* block = data_.data() + offset;
  // previous is 0 only before the first block, since a checked full block ends on 127 or later.
  // Strict climbing from 0 could not yield doc 0, hence the special start value.
  if (info.strict_delta) {
    unpack_block_128(block, info.doc_num_bits, BlockKind::StrictlySorted,
                     previous == 0 ? postings::kFirstBlockPrevious : previous, docs_.data());
  } else {
    unpack_block_128(block, info.doc_num_bits, BlockKind::Sorted, previous, docs_.data());
  }
  // The skip list fixed where the block ends; its ids must climb strictly up to that doc.
  const bool first_block = skip_.remaining_docs() == doc_freq_;
  // The last id must equal the one in the skip entry, already checked to be below max_doc, so
  // strict climbing keeps the other ids below it too.
  bool ok = docs_[kBlock - 1] == skip_.last_doc_in_block() &&
            (first_block || docs_[0] > previous);
  for (size_t i = 1; i < kBlock; ++i) ok &= docs_[i] > docs_[i - 1];
  if (!ok) {
    corrupted("doc ids of a block out of order");
    return;
  }
  doc_len_ = kBlock;
  if (freq_option_ == FreqReadingOption::ReadFreq) {
    unpack_block_128(block + packed_block_len(info.doc_num_bits), info.tf_num_bits,
                     BlockKind::Plain, 0, freqs_.data());
    // Strict-delta blocks store frequencies less one: a stored 0 means 1.
    if (info.strict_delta) {
      for (uint32_t& f : freqs_) f += 1;
    }
    freq_len_ = kBlock;
  }
}

void BlockSegmentPostings::load_tail(uint32_t num_docs) {
  // The padding is needed by seek, which probes fixed slots up to the last one and relies on
  // unused slots not being below its target.
  docs_.fill(TERMINATED);
  doc_len_ = 0;
  if (num_docs == 0) return;
  const uint64_t offset = skip_.byte_offset();
  if (offset > data_.size()) {
    corrupted("tail past the data");
    return;
  }
  ByteSpan cursor = data_.span().subspan(offset);
  const bool after_block = doc_freq_ >= kBlock;
  uint64_t doc = skip_.last_doc_in_previous_block();
  // Each delta is the plain gap: after a block ending on 127, ids 130 and 134 are stored as 3 and
  // 4. The delta is compared with max_doc_ by itself first, so that the 64-bit sum cannot wrap.
  for (uint32_t i = 0; i < num_docs; ++i) {
    auto delta = VInt::read_u64(cursor);
    // Only the very first doc id of a term may repeat the start value 0.
    if (!delta || (*delta == 0 && (i > 0 || after_block)) || *delta >= max_doc_ ||
        doc + *delta >= max_doc_) {
      corrupted("doc ids of the tail out of order or past the segment");
      return;
    }
    doc += *delta;
    docs_[i] = static_cast<DocId>(doc);
  }
  doc_len_ = num_docs;
  if (freq_option_ != FreqReadingOption::ReadFreq) return;
  // A tail written without frequencies reads as frequency 1, never as the last block's.
  freqs_.fill(1);
  freq_len_ = num_docs;
  if (cursor.empty()) return;
  for (uint32_t i = 0; i < num_docs; ++i) {
    auto f = VInt::read_u64(cursor);
    if (!f || *f > UINT32_MAX) {
      corrupted("term frequencies of the tail cut short");
      return;
    }
    freqs_[i] = static_cast<uint32_t>(*f);
  }
}

void BlockSegmentPostings::load_block() {
  if (block_loaded_) return;
  // Set before decoding, so a damaged block is not decoded a second time.
  block_loaded_ = true;
  const BlockInfo& info = skip_.block_info();
  if (info.bitpacked) {
    load_bitpacked(info);
  } else {
    load_tail(info.tail_num_docs);
  }
}

void BlockSegmentPostings::advance() {
  skip_.advance();
  block_loaded_ = false;
  block_max_score_cache_.reset();
  load_block();
}

void BlockSegmentPostings::shallow_seek(DocId target) {
  // Until the next load_block, the arrays still hold the block left behind.
  if (skip_.seek(target)) {
    block_max_score_cache_.reset();
    block_loaded_ = false;
  }
}

size_t BlockSegmentPostings::seek(DocId target) {
  shallow_seek(target);
  load_block();
  // A binary search with a fixed number of probes. With docs_[i] = 10 * i and target 705, slot 63
  // (630) moves i to 64, slots 95, 79 and 71 leave it, slot 67 (670) gives 68, slot 69 (690) gives
  // 70, and slot 70 (700) gives 71, whose doc is 710.
  size_t i = 0;
  if (docs_[63] < target) i += 64;
  for (size_t step : {32u, 16u, 8u, 4u, 2u}) {
    if (docs_[i + step - 1] < target) i += step;
  }
  if (docs_[i] < target) i += 1;
  return i;
}

Score BlockSegmentPostings::block_max_score(const FieldNormReader& fieldnorms,
                                            const Bm25Weight& weight) {
  if (block_max_score_cache_) return *block_max_score_cache_;
  if (auto s = skip_.block_max_score(weight)) {
    block_max_score_cache_ = *s;
    return *s;
  }
  // This bound for the whole term is not cached: load_block does not reset the cache, so the
  // looser value would outlive the decoding that allows a tighter one.
  if (!block_loaded_) return weight.max_score();
  Score best = 0.0f;
  const size_t n = std::min(doc_len_, freq_len_);
  for (size_t i = 0; i < n; ++i) {
    const Score s = weight.score(fieldnorms.fieldnorm_id(docs_[i]), freqs_[i]);
    if (!std::isnan(s) && s > best) best = s;
  }
  block_max_score_cache_ = best;
  return best;
}

}  // namespace quernix
