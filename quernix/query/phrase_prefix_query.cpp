#include "quernix/query/phrase_prefix_query.h"

#include <algorithm>

#include "quernix/common/error.h"

namespace quernix {

PhrasePrefixQuery PhrasePrefixQuery::new_with_offset(
    std::vector<std::pair<std::size_t, Term>> terms) {
  if (terms.empty()) panic("a phrase-prefix query needs at least one term");
  std::stable_sort(terms.begin(), terms.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  PhrasePrefixQuery q;
  q.field = terms.front().second.field();
  q.prefix = std::move(terms.back());
  terms.pop_back();
  q.phrase_terms = std::move(terms);
  return q;
}

PhrasePrefixQuery PhrasePrefixQuery::make(std::vector<Term> terms) {
  std::vector<std::pair<std::size_t, Term>> pairs;
  for (std::size_t i = 0; i < terms.size(); ++i) pairs.emplace_back(i, std::move(terms[i]));
  return new_with_offset(std::move(pairs));
}

}  // namespace quernix
