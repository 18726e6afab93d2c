#pragma once
// The queries that match every document of a segment (deleted ones included: collectors filter
// them) and none. Every match of the all query scores the boost its scorer is given.

#include <memory>
#include <string>

#include "quernix/query/query.h"

namespace quernix {

// Doc ids 0 to max_doc - 1, each scored `score`.
class AllScorer final : public Scorer {
 public:
  AllScorer(uint32_t max_doc, Score score)
      : doc_(max_doc == 0 ? TERMINATED : 0), max_doc_(max_doc), score_(score) {}

  DocId advance() override {
    doc_ = doc_ + 1 < max_doc_ ? doc_ + 1 : TERMINATED;
    return doc_;
  }
  DocId seek(DocId target) override {
    if (doc_ >= target) return doc_;
    doc_ = target < max_doc_ ? target : TERMINATED;
    return doc_;
  }
  // Runs of consecutive ids, without advancing one by one.
  size_t fill_buffer(std::span<DocId, kDocBufferLen> buffer) override;
  DocId doc() const override { return doc_; }
  uint32_t size_hint() const override { return max_doc_; }
  uint32_t count(const AliveBitSet& alive) override;
  uint32_t count_including_deleted() override;
  Score score() override { return score_; }

 private:
  DocId doc_;
  uint32_t max_doc_;
  Score score_;
};

class AllWeight final : public Weight {
 public:
  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const override;
  // "AllQuery" with 1.0 for every doc id below max_doc, deleted or not.
  Result<Explanation> explain(const SegmentReader& reader, DocId doc) const override;
  // From max_doc alone without deletes.
  Result<uint32_t> count(const SegmentReader& reader) const override;
  Result<void> for_each(const SegmentReader& reader, DocCallback callback) const override;
  Result<void> for_each_no_score(const SegmentReader& reader,
                                 DocBatchCallback callback) const override;
  Result<void> for_each_pruning(Score threshold, const SegmentReader& reader,
                                PruningCallback callback) const override;
};

class AllQuery final : public Query {
 public:
  std::unique_ptr<Query> box_clone() const override { return std::make_unique<AllQuery>(); }
  std::string debug() const override { return "AllQuery"; }
  Result<std::unique_ptr<Weight>> weight(const EnableScoring&) const override {
    return std::make_unique<AllWeight>();
  }
};

class EmptyWeight final : public Weight {
 public:
  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader&, Score) const override {
    return std::make_unique<EmptyScorer>();
  }
  Result<Explanation> explain(const SegmentReader&, DocId doc) const override {
    return std::unexpected(does_not_match(doc));
  }
  Result<uint32_t> count(const SegmentReader&) const override { return 0u; }
  Result<void> for_each(const SegmentReader&, DocCallback) const override { return {}; }
  // One call with no ids, like every no-score loop that finds nothing.
  Result<void> for_each_no_score(const SegmentReader&, DocBatchCallback callback) const override {
    callback(std::span<const DocId>());
    return {};
  }
  Result<void> for_each_pruning(Score, const SegmentReader&, PruningCallback) const override {
    return {};
  }
};

class EmptyQuery final : public Query {
 public:
  std::unique_ptr<Query> box_clone() const override { return std::make_unique<EmptyQuery>(); }
  std::string debug() const override { return "EmptyQuery"; }
  Result<std::unique_ptr<Weight>> weight(const EnableScoring&) const override {
    return std::make_unique<EmptyWeight>();
  }
  Result<Explanation> explain(const Searcher&, DocAddress address) const override {
    return std::unexpected(does_not_match(address.doc_id));
  }
  // Nothing to build and no segment to visit.
  Result<uint64_t> count(const Searcher&) const override { return uint64_t{0}; }
};

}  // namespace quernix
