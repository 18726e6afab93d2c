#pragma once
// The query of one term, scored with BM25: TermQuery -> TermWeight (the term's BM25 weight from
// the searcher's statistics) -> TermScorer per segment (the term's postings, scored from each
// document's term frequency and field length). Also the weight the index writer uses to find
// the documents to delete (scoring disabled, from the schema alone).

#include <cstdint>
#include <memory>
#include <string>

#include "quernix/query/bm25.h"
#include "quernix/query/query.h"
#include "quernix/reader/fieldnorm_reader.h"
#include "quernix/reader/segment_postings.h"
#include "quernix/schema/field_type.h"
#include "quernix/schema/term.h"

namespace quernix {

class TermScorer final : public Scorer {
 public:
  TermScorer(SegmentPostings postings, FieldNormReader fieldnorms, Bm25Weight weight)
      : postings_(std::move(postings)), fieldnorms_(std::move(fieldnorms)),
        weight_(std::move(weight)) {}

  DocId advance() override { return postings_.advance(); }
  DocId seek(DocId target) override { return postings_.seek(target); }
  DocId doc() const override { return postings_.doc(); }
  uint32_t size_hint() const override { return postings_.size_hint(); }
  std::optional<QuernixError> error() const override { return postings_.error(); }
  Score score() override { return weight_.score(fieldnorm_id(), term_freq()); }

  uint32_t term_freq() const { return postings_.term_freq(); }
  uint8_t fieldnorm_id() const { return fieldnorms_.fieldnorm_id(doc()); }
  Explanation explain() const { return weight_.explain(fieldnorm_id(), term_freq()); }
  Score max_score() const { return weight_.max_score(); }
  Score block_max_score() {
    return postings_.block_cursor().block_max_score(fieldnorms_, weight_);
  }
  DocId last_doc_in_block() const { return postings_.block_cursor().last_doc_in_block(); }
  void shallow_seek(DocId target) { postings_.block_cursor().shallow_seek(target); }
  SegmentPostings& postings() { return postings_; }

 private:
  SegmentPostings postings_;
  FieldNormReader fieldnorms_;
  Bm25Weight weight_;  // already boosted
};

class TermWeight final : public Weight {
 public:
  TermWeight(Term term, RecordOption option, Bm25Weight similarity, bool scoring_enabled)
      : term_(std::move(term)), option_(option), similarity_weight_(std::move(similarity)),
        scoring_enabled_(scoring_enabled) {}

  Result<TermScorer> specialized_scorer(const SegmentReader& reader, Score boost) const;

  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const override;
  Result<Explanation> explain(const SegmentReader& reader, DocId doc) const override;
  // Without deletes, the term's doc freq, read from the dictionary alone.
  Result<uint32_t> count(const SegmentReader& reader) const override;
  Result<void> for_each(const SegmentReader& reader, DocCallback callback) const override;
  Result<void> for_each_no_score(const SegmentReader& reader,
                                 DocBatchCallback callback) const override;
  // Skips whole blocks whose block maximum is below the threshold.
  Result<void> for_each_pruning(Score threshold, const SegmentReader& reader,
                                PruningCallback callback) const override;

  const Term& term() const { return term_; }
  const Bm25Weight& similarity_weight() const { return similarity_weight_; }

 private:
  Term term_;
  RecordOption option_;
  Bm25Weight similarity_weight_;
  bool scoring_enabled_;
};

// Block-max pruning over one term scorer, shared with the boolean weight's single-term case.
Result<void> for_each_pruning_term_scorer(Score threshold, TermScorer& scorer,
                                          PruningCallback callback);

class TermQuery final : public Query {
 public:
  TermQuery(Term term, RecordOption option) : term_(std::move(term)), option_(option) {}

  // SchemaError "Field {:?} is not indexed." for a field without an inverted index.
  Result<TermWeight> specialized_weight(const EnableScoring& scoring) const;

  std::unique_ptr<Query> box_clone() const override { return std::make_unique<TermQuery>(*this); }
  std::string debug() const override { return "TermQuery(" + term_.debug() + ")"; }
  Result<std::unique_ptr<Weight>> weight(const EnableScoring& scoring) const override;
  void query_terms(TermVisitor visitor) const override { visitor(term_, false); }

  const Term& term() const { return term_; }
  RecordOption option() const { return option_; }

 private:
  Term term_;
  RecordOption option_;
};

}  // namespace quernix
