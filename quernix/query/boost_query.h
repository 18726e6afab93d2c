#pragma once
// Scales the scores of a query by a constant factor. The factor does not wrap scorers: it
// travels down as the boost of the inner weight's scorer, so a boosted term query still yields
// a plain term scorer. With scoring disabled the boost query is its inner query.

#include <memory>
#include <string>

#include "quernix/query/query.h"

namespace quernix {

class BoostWeight final : public Weight {
 public:
  BoostWeight(std::unique_ptr<Weight> inner, Score boost)
      : inner_(std::move(inner)), boost_(boost) {}

  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const override {
    return inner_->scorer(reader, boost * boost_);
  }
  // "Boost x{} of ..." over the inner explanation.
  Result<Explanation> explain(const SegmentReader& reader, DocId doc) const override;
  Result<uint32_t> count(const SegmentReader& reader) const override {
    return inner_->count(reader);
  }

 private:
  std::unique_ptr<Weight> inner_;
  Score boost_;
};

class BoostQuery final : public Query {
 public:
  // The factor is not checked.
  BoostQuery(std::unique_ptr<Query> query, Score boost) : query_(std::move(query)), boost_(boost) {}

  std::unique_ptr<Query> box_clone() const override {
    return std::make_unique<BoostQuery>(query_->box_clone(), boost_);
  }
  // Boost(query=Q, boost=3)
  std::string debug() const override;
  Result<std::unique_ptr<Weight>> weight(const EnableScoring& scoring) const override;
  void query_terms(TermVisitor visitor) const override { query_->query_terms(visitor); }

  const Query& query() const { return *query_; }
  Score boost() const { return boost_; }

 private:
  std::unique_ptr<Query> query_;
  Score boost_;
};

}  // namespace quernix
