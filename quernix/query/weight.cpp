#include "quernix/query/weight.h"

#include <array>
#include <string>

#include "quernix/reader/segment_reader.h"

namespace quernix {

QuernixError does_not_match(DocId doc) {
  return QuernixError::with_text(QuernixError::Kind::InvalidArgument,
                                 "Document #(" + std::to_string(doc) + ") does not match");
}

Result<void> check_doc_set(const DocSet& docs) {
  if (auto e = docs.error()) return std::unexpected(std::move(*e));
  return {};
}

Result<void> for_each_scorer(Scorer& scorer, DocCallback callback) {
  for (DocId d = scorer.doc(); d != TERMINATED; d = scorer.advance()) callback(d, scorer.score());
  return check_doc_set(scorer);
}

Result<void> for_each_no_score_scorer(DocSet& docs, DocBatchCallback callback) {
  std::array<DocId, kDocBufferLen> buffer;
  for (;;) {
    const size_t n = docs.fill_buffer(buffer);
    callback(std::span<const DocId>(buffer.data(), n));
    if (n < kDocBufferLen) break;
  }
  return check_doc_set(docs);
}

Result<void> for_each_pruning_scorer(Score threshold, Scorer& scorer, PruningCallback callback) {
  for (DocId d = scorer.doc(); d != TERMINATED; d = scorer.advance()) {
    const Score s = scorer.score();
    if (s > threshold) threshold = callback(d, s);
  }
  return check_doc_set(scorer);
}

Result<uint32_t> Weight::count(const SegmentReader& reader) const {
  auto s = scorer(reader, 1.0f);
  if (!s) return std::unexpected(s.error());
  const uint32_t n = reader.alive_bitset() ? (*s)->count(*reader.alive_bitset())
                                           : (*s)->count_including_deleted();
  if (auto e = check_doc_set(**s); !e) return std::unexpected(e.error());
  return n;
}

Result<void> Weight::for_each(const SegmentReader& reader, DocCallback callback) const {
  auto s = scorer(reader, 1.0f);
  if (!s) return std::unexpected(s.error());
  return for_each_scorer(**s, callback);
}

Result<void> Weight::for_each_no_score(const SegmentReader& reader,
                                       DocBatchCallback callback) const {
  auto s = scorer(reader, 1.0f);
  if (!s) return std::unexpected(s.error());
  return for_each_no_score_scorer(**s, callback);
}

Result<void> Weight::for_each_pruning(Score threshold, const SegmentReader& reader,
                                      PruningCallback callback) const {
  auto s = scorer(reader, 1.0f);
  if (!s) return std::unexpected(s.error());
  return for_each_pruning_scorer(threshold, **s, callback);
}

}  // namespace quernix
