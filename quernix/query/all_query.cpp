/*
 * Answers the match-all query for one segment, either through AllScorer, which walks a doc id from
 * 0 up to max_doc, or by direct loops and arithmetic in AllWeight. Iteration hands out deleted
 * documents as well; only the counts that consult an alive bit set leave them out. Filling a
 * buffer or counting consumes the scorer, and doc_ ends on TERMINATED once nothing is left.
 */
#include "quernix/query/all_query.h"

#include <bit>

#include "quernix/common/vint.h"

#include "quernix/reader/alive_bitset.h"
#include "quernix/reader/segment_reader.h"

namespace quernix {

namespace {

// The live doc ids of [from, to), counted a word at a time.
uint32_t count_alive(const AliveBitSet& alive, uint32_t from, uint32_t to) {
  uint32_t n = 0;
  uint32_t d = from;
  for (; d < to && d % 64 != 0; ++d) n += alive.is_alive(d) ? 1 : 0;
  const uint8_t* words = alive.words().data();
  const uint64_t stored = alive.capacity();
  // Whole words are read only while they lie inside the stored bits; ids beyond go through
  // is_alive. From 3 to 200 with capacity 200, ids 3 to 63 are tested singly, two words cover 64
  // to 191, and 192 to 199 are single again.
  for (; d + 64 <= to && d + 64 <= stored; d += 64) {
    n += static_cast<uint32_t>(std::popcount(load_u64_le(words + d / 8)));
  }
  for (; d < to; ++d) n += alive.is_alive(d) ? 1 : 0;
  return n;
}

}  // namespace

size_t AllScorer::fill_buffer(std::span<DocId, kDocBufferLen> buffer) {
  if (doc_ == TERMINATED) return 0;
  // Strictly less, so doc_ never rests on max_doc_: exactly 64 remaining ids take the tail branch,
  // which returns a full buffer and terminates at once.
  if (doc_ + kDocBufferLen < max_doc_) {
    for (size_t i = 0; i < kDocBufferLen; ++i) buffer[i] = doc_ + static_cast<DocId>(i);
    doc_ += kDocBufferLen;
    return kDocBufferLen;
  }
  const size_t n = max_doc_ - doc_;
  for (size_t i = 0; i < n; ++i) buffer[i] = doc_ + static_cast<DocId>(i);
  doc_ = TERMINATED;
  return n;
}

uint32_t AllScorer::count(const AliveBitSet& alive) {
  if (doc_ == TERMINATED) return 0;
  const uint32_t n = count_alive(alive, doc_, max_doc_);
  doc_ = TERMINATED;
  return n;
}

uint32_t AllScorer::count_including_deleted() {
  if (doc_ == TERMINATED) return 0;
  const uint32_t n = max_doc_ - doc_;
  doc_ = TERMINATED;
  return n;
}

Result<std::unique_ptr<Scorer>> AllWeight::scorer(const SegmentReader& reader, Score boost) const {
  return std::make_unique<AllScorer>(reader.max_doc(), boost);
}

Result<Explanation> AllWeight::explain(const SegmentReader& reader, DocId doc) const {
  if (doc >= reader.max_doc()) return std::unexpected(does_not_match(doc));
  return Explanation("AllQuery", 1.0f);
}

Result<uint32_t> AllWeight::count(const SegmentReader& reader) const {
  if (const AliveBitSet* alive = reader.alive_bitset()) {
    return count_alive(*alive, 0, reader.max_doc());
  }
  return reader.max_doc();
}

Result<void> AllWeight::for_each(const SegmentReader& reader, DocCallback callback) const {
  for (DocId d = 0; d < reader.max_doc(); ++d) callback(d, 1.0f);
  return {};
}

Result<void> AllWeight::for_each_no_score(const SegmentReader& reader,
                                          DocBatchCallback callback) const {
  AllScorer scorer(reader.max_doc(), 1.0f);
  return for_each_no_score_scorer(scorer, callback);
}

Result<void> AllWeight::for_each_pruning(Score threshold, const SegmentReader& reader,
                                         PruningCallback callback) const {
  for (DocId d = 0; d < reader.max_doc(); ++d) {
    // Every document scores 1.0, so once the threshold reaches 1.0 the callback is not called
    // again.
    if (threshold < 1.0f) threshold = callback(d, 1.0f);
  }
  return {};
}

}  // namespace quernix
