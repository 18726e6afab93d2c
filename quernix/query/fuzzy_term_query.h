#pragma once
// Matches the documents holding, in one field, a term within an edit distance (0, 1 or 2) of a
// text; in prefix mode a term that begins with such a text. Scores are the boost alone.
//
// The automaton grows with the text, and query texts come from users and agents, so a text of
// more than kMaxFuzzyTextChars characters is refused before an automaton is built.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "quernix/query/query.h"
#include "quernix/schema/term.h"

namespace quernix {

inline constexpr std::size_t kMaxFuzzyTextChars = 64;

class FuzzyTermQuery final : public Query {
 public:
  FuzzyTermQuery(Term term, uint8_t distance, bool transposition_cost_one, bool prefix = false)
      : term_(std::move(term)),
        distance_(distance),
        transposition_cost_one_(transposition_cost_one),
        prefix_(prefix) {}
  static FuzzyTermQuery new_prefix(Term term, uint8_t distance, bool transposition_cost_one) {
    return FuzzyTermQuery(std::move(term), distance, transposition_cost_one, true);
  }

  std::unique_ptr<Query> box_clone() const override {
    return std::make_unique<FuzzyTermQuery>(*this);
  }
  // FuzzyTermQuery { term: T, distance: 1, transposition_cost_one: true, prefix: false }
  std::string debug() const override;
  // InvalidArgument for a distance of 3 or more, a term that is not text (or a JSON text), and
  // a text past the length bound. The schema is not consulted.
  Result<std::unique_ptr<Weight>> weight(const EnableScoring& scoring) const override;

  const Term& term() const { return term_; }
  uint8_t distance() const { return distance_; }
  bool transposition_cost_one() const { return transposition_cost_one_; }
  bool prefix() const { return prefix_; }

 private:
  Term term_;
  uint8_t distance_;
  bool transposition_cost_one_;
  bool prefix_;
};

}  // namespace quernix
