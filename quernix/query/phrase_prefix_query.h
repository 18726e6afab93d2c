#pragma once
// A phrase whose last word is still being typed: the leading terms must form an exact phrase and
// a term starting with the prefix must stand at the prefix's offset. The prefix expands over each
// segment's term dictionary to at most max_expansions terms, in key order. A lone prefix is a
// range query over the terms that start with it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quernix/query/phrase_query.h"
#include "quernix/query/phrase_scorer.h"
#include "quernix/query/query.h"
#include "quernix/schema/term.h"

namespace quernix {

class PhrasePrefixScorer final : public Scorer {
 public:
  // At least one leading term; prefix_offset is the prefix's offset. Stands on its first match.
  static PhrasePrefixScorer make(std::vector<std::pair<size_t, SegmentPostings>> leading,
                                 std::optional<Bm25Weight> bm25, FieldNormReader fieldnorms,
                                 std::vector<SegmentPostings> suffixes, size_t prefix_offset);

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override;
  uint32_t size_hint() const override;
  std::optional<QuernixError> error() const override;
  // One leading term: 1.0; several: the phrase's BM25 score over the leading terms.
  Score score() override;
  // Prefix terms found at the prefix's place in the current document.
  uint32_t prefix_phrase_freq() const { return prefix_phrase_freq_; }

 private:
  struct OneTerm {
    SegmentPostings postings;
    uint32_t prefix_distance;
    std::vector<uint32_t> term_positions;
  };
  PhrasePrefixScorer(std::variant<OneTerm, PhraseScorer> part,
                     std::vector<SegmentPostings> suffixes, uint32_t suffix_shift)
      : part_(std::move(part)), suffixes_(std::move(suffixes)), suffix_shift_(suffix_shift) {}
  bool count_suffix_matches();

  std::variant<OneTerm, PhraseScorer> part_;
  std::vector<SegmentPostings> suffixes_;
  uint32_t suffix_shift_;
  uint32_t prefix_phrase_freq_ = 0;
  std::vector<uint32_t> suffix_positions_;
};

class PhrasePrefixWeight final : public Weight {
 public:
  PhrasePrefixWeight(PositionedTerms leading, std::pair<size_t, Term> prefix,
                     std::optional<Bm25Weight> bm25, uint32_t max_expansions)
      : leading_(std::move(leading)),
        prefix_(std::move(prefix)),
        bm25_(std::move(bm25)),
        max_expansions_(max_expansions) {}

  // EmptyScorer when a leading term is not in the segment.
  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const override;
  // "Phrase Prefix Scorer" with the score, and the BM25 explanation of the prefix matches.
  Result<Explanation> explain(const SegmentReader& reader, DocId doc) const override;

  Result<std::optional<PhrasePrefixScorer>> build_scorer(const SegmentReader& reader,
                                                         Score boost) const;

 private:
  PositionedTerms leading_;
  std::pair<size_t, Term> prefix_;
  std::optional<Bm25Weight> bm25_;
  uint32_t max_expansions_;
};

class PhrasePrefixQuery final : public Query {
 public:
  // At least one pair, all of one field (a fault of the caller otherwise): sorted by offset,
  // the last pair is the prefix.
  static PhrasePrefixQuery new_with_offset(PositionedTerms terms);
  // Offsets 0, 1, 2 ... in list order.
  static PhrasePrefixQuery make(std::vector<Term> terms);

  std::unique_ptr<Query> box_clone() const override {
    return std::make_unique<PhrasePrefixQuery>(*this);
  }
  // PhrasePrefixQuery { field: Field(2), phrase_terms: [(0, T0)], prefix: (1, T1),
  // max_expansions: 50 }
  std::string debug() const override;
  Result<std::unique_ptr<Weight>> weight(const EnableScoring& scoring) const override;
  // The leading terms, needing positions; never the prefix.
  void query_terms(TermVisitor visitor) const override;

  Field field() const { return field_; }
  const PositionedTerms& phrase_terms() const { return phrase_terms_; }
  const std::pair<size_t, Term>& prefix() const { return prefix_; }
  uint32_t max_expansions() const { return max_expansions_; }
  void set_max_expansions(uint32_t n) { max_expansions_ = n; }

 private:
  PhrasePrefixQuery() = default;
  Field field_ = 0;
  PositionedTerms phrase_terms_;
  std::pair<size_t, Term> prefix_;
  uint32_t max_expansions_ = 50;
};

}  // namespace quernix
