/*
 * Builds one scorer for the documents that all given scorers share. Members are sorted rarest
 * first and moved to their first common document; the two rarest then become the leading pair of
 * the intersection and the rest follow.
 */
#include "quernix/query/intersection.h"

#include "quernix/query/term_query.h"

namespace quernix {

std::unique_ptr<Scorer> intersect_scorers(std::vector<std::unique_ptr<Scorer>> scorers) {
  if (scorers.empty()) return std::make_unique<EmptyScorer>();
  if (scorers.size() == 1) return std::move(scorers[0]);
  // The stable sort keeps members with equal hints in the caller's order, so the order of float
  // additions is fixed for a given input.
  std::stable_sort(scorers.begin(), scorers.end(), [](const auto& a, const auto& b) {
    return a->size_hint() < b->size_hint();
  });
  const DocId first =
      go_to_first_doc(scorers.size(), [&](size_t i) -> DocSet& { return *scorers[i]; });
  // A member that ran out on damaged data keeps the intersection, exhausted, to report it.
  const bool damaged = std::any_of(scorers.begin(), scorers.end(),
                                   [](const auto& s) { return s->error().has_value(); });
  if (first == TERMINATED && !damaged) return std::make_unique<EmptyScorer>();
  // At least two members remain here, so begin() + 2 is valid; the first two are moved out below.
  std::vector<std::unique_ptr<Scorer>> others(std::make_move_iterator(scorers.begin() + 2),
                                              std::make_move_iterator(scorers.end()));
  auto* left_term = dynamic_cast<TermScorer*>(scorers[0].get());
  auto* right_term = dynamic_cast<TermScorer*>(scorers[1].get());
  // Two term scorers are moved out of their pointers and held by value under their concrete type.
  if (left_term && right_term) {
    return std::make_unique<IntersectionScorer<TermScorer, std::unique_ptr<Scorer>>>(
        std::move(*left_term), std::move(*right_term), std::move(others));
  }
  return std::make_unique<IntersectionScorer<std::unique_ptr<Scorer>, std::unique_ptr<Scorer>>>(
      std::move(scorers[0]), std::move(scorers[1]), std::move(others));
}

}  // namespace quernix
