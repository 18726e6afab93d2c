#pragma once
// Matches the documents in which terms of one field stand at given relative positions, exactly
// (slop 0) or within a slop. Scored by BM25 with the phrase's occurrences as its frequency.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quernix/query/bm25.h"
#include "quernix/query/doc_set.h"
#include "quernix/query/phrase_scorer.h"
#include "quernix/query/query.h"
#include "quernix/query/weight.h"
#include "quernix/schema/term.h"

namespace quernix {

using PositionedTerms = std::vector<std::pair<size_t, Term>>;

// The fieldnorms of the field for scoring, or a constant reader (scoring off, or no norms).
Result<FieldNormReader> phrase_norms_for(const SegmentReader& reader, Field field, bool scoring);
// SchemaError "Applied phrase query on field {}, which does not have positions indexed" unless
// the field is a text or JSON field indexed with positions.
Result<void> check_field_has_positions(const Schema& schema, Field field);
// (offset, postings with positions) of every term, or none when a term is not in the segment.
Result<std::optional<std::vector<std::pair<size_t, SegmentPostings>>>> open_phrase_postings(
    const SegmentReader& reader, const PositionedTerms& terms);
std::string positioned_terms_debug(const PositionedTerms& terms);
// The BM25 weight of the terms when scoring is enabled, none otherwise.
Result<std::optional<Bm25Weight>> phrase_bm25(const EnableScoring& scoring,
                                              const PositionedTerms& terms);
// Sorts the pairs by offset (ties kept in order) and returns their one field; terms of several
// fields are a fault of the caller (the fixed text of a phrase query).
Field sort_phrase_terms(PositionedTerms& terms);
// The terms at offsets 0, 1, 2 ... in list order.
PositionedTerms phrase_terms_in_order(std::vector<Term> terms);

// What the phrase and phrase-prefix weights share around their build_scorer (which gives none
// when a term is not in the segment): the boxed scorer, EmptyScorer for none; and the
// explanation, `title` with the score, and BM25's explanation of the frequency that `freq` reads
// from the scorer.
template <class S, class W>
Result<std::unique_ptr<Scorer>> boxed_phrase_scorer(const W& weight, const SegmentReader& reader,
                                                    Score boost) {
  auto s = weight.build_scorer(reader, boost);
  if (!s) return std::unexpected(s.error());
  if (!*s) return std::make_unique<EmptyScorer>();
  return std::make_unique<S>(std::move(**s));
}
template <class W, class F>
Result<Explanation> explain_phrase(const W& weight, const SegmentReader& reader, DocId doc,
                                   Field field, const std::optional<Bm25Weight>& bm25,
                                   std::string title, F freq) {
  auto s = weight.build_scorer(reader, 1.0f);
  if (!s) return std::unexpected(s.error());
  if (!*s || (*s)->doc() > doc || (*s)->seek(doc) != doc) {
    return std::unexpected(does_not_match(doc));
  }
  auto norms = phrase_norms_for(reader, field, bm25.has_value());
  if (!norms) return std::unexpected(norms.error());
  Explanation e(std::move(title), (*s)->score());
  if (bm25) e.add_detail(bm25->explain(norms->fieldnorm_id(doc), freq(**s)));
  return e;
}

class PhraseWeight final : public Weight {
 public:
  PhraseWeight(PositionedTerms terms, std::optional<Bm25Weight> bm25, uint32_t slop)
      : terms_(std::move(terms)), bm25_(std::move(bm25)), slop_(slop) {}

  // EmptyScorer when a term is not in the segment.
  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const override;
  // "Phrase Scorer" with the score, and the BM25 explanation of the phrase frequency.
  Result<Explanation> explain(const SegmentReader& reader, DocId doc) const override;

  Result<std::optional<PhraseScorer>> build_scorer(const SegmentReader& reader,
                                                   Score boost) const;

 private:
  PositionedTerms terms_;
  std::optional<Bm25Weight> bm25_;
  uint32_t slop_;
};

class PhraseQuery final : public Query {
 public:
  // At least two terms, all of one field (a fault of the caller otherwise); sorted by offset,
  // ties kept in order.
  static PhraseQuery from_positioned_terms(PositionedTerms terms, uint32_t slop = 0);
  // Offsets 0, 1, 2 ...
  static PhraseQuery make(std::vector<Term> terms);

  std::unique_ptr<Query> box_clone() const override {
    return std::make_unique<PhraseQuery>(*this);
  }
  // PhraseQuery { field: Field(3), phrase_terms: [(0, T0), (1, T1)], slop: 0 }
  std::string debug() const override;
  Result<std::unique_ptr<Weight>> weight(const EnableScoring& scoring) const override;
  // Every term, needing positions.
  void query_terms(TermVisitor visitor) const override;

  Field field() const { return field_; }
  const PositionedTerms& phrase_terms() const { return terms_; }
  uint32_t slop() const { return slop_; }
  void set_slop(uint32_t slop) { slop_ = slop; }

 private:
  PhraseQuery(PositionedTerms terms, Field field, uint32_t slop)
      : terms_(std::move(terms)), field_(field), slop_(slop) {}
  PositionedTerms terms_;
  Field field_;
  uint32_t slop_;
};

}  // namespace quernix
