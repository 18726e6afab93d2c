#pragma once
// Boolean combinations of queries: each clause may (Should), must (Must) or must not (MustNot)
// match. Per segment the weight unites the Should clauses, intersects the Must clauses,
// excludes the MustNot clauses and scores Should beside Must as optional. A Should group of
// plain term scorers is kept apart so that top-k collection can prune it with block-max WAND.

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quernix/query/occur.h"
#include "quernix/query/query.h"
#include "quernix/query/score_combiner.h"
#include "quernix/query/term_query.h"

namespace quernix {

// One group of clause scorers, combined: term scorers not yet united (for block-max WAND), or
// a ready scorer.
struct CombinedScorer {
  std::variant<std::vector<TermScorer>, std::unique_ptr<Scorer>> value;
  // Term scorers become their union, with combiners of the given kind.
  std::unique_ptr<Scorer> into_scorer(CombinerKind kind) &&;
};

// Several scorers of one group as one: a single scorer as it is; term scorers that all read
// frequencies kept apart; otherwise their union.
CombinedScorer union_scorers(std::vector<std::unique_ptr<Scorer>> scorers, CombinerKind kind);

class BooleanWeight final : public Weight {
 public:
  using Clause = std::pair<Occur, std::unique_ptr<Weight>>;
  // kind: the combiner of the weight's unions and optional parts (Sum for a boolean query,
  // Constant for the term set query, which scores without BM25).
  BooleanWeight(std::vector<Clause> clauses, CombinerKind kind, bool scoring_enabled)
      : clauses_(std::move(clauses)), kind_(kind), scoring_enabled_(scoring_enabled) {}

  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const override;
  // "BooleanClause. sum of ..." with the explanations of the Should and Must clauses that match.
  Result<Explanation> explain(const SegmentReader& reader, DocId doc) const override;
  Result<void> for_each(const SegmentReader& reader, DocCallback callback) const override;
  Result<void> for_each_no_score(const SegmentReader& reader,
                                 DocBatchCallback callback) const override;
  // Block-max WAND when the positive part is a Should group of term scorers.
  Result<void> for_each_pruning(Score threshold, const SegmentReader& reader,
                                PruningCallback callback) const override;

  Result<CombinedScorer> combined_scorer(const SegmentReader& reader, Score boost,
                                         CombinerKind kind) const;

 private:
  struct Groups {
    std::vector<std::unique_ptr<Scorer>> should, must, must_not;
  };
  Result<Groups> scorers_by_occur(const SegmentReader& reader, Score boost) const;

  std::vector<Clause> clauses_;
  CombinerKind kind_;
  bool scoring_enabled_;
};

class BooleanQuery final : public Query {
 public:
  using Clause = std::pair<Occur, std::unique_ptr<Query>>;
  // The clauses as given, neither checked nor reordered; none matches nothing.
  explicit BooleanQuery(std::vector<Clause> clauses) : clauses_(std::move(clauses)) {}

  std::unique_ptr<Query> box_clone() const override;
  // BooleanQuery { subqueries: [(Must, A), (Should, B)] }
  std::string debug() const override;
  Result<std::unique_ptr<Weight>> weight(const EnableScoring& scoring) const override;
  // The terms of every clause, MustNot ones included.
  void query_terms(TermVisitor visitor) const override;

  const std::vector<Clause>& clauses() const { return clauses_; }

 private:
  std::vector<Clause> clauses_;
};

}  // namespace quernix
