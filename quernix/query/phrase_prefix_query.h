#pragma once
// A phrase whose last word is still being typed: the leading terms must form an exact phrase and
// a term starting with the prefix must follow at the prefix's offset.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "quernix/schema/schema.h"
#include "quernix/schema/term.h"

namespace quernix {

struct PhrasePrefixQuery {
  Field field = 0;
  std::vector<std::pair<std::size_t, Term>> phrase_terms;
  std::pair<std::size_t, Term> prefix;
  std::uint32_t max_expansions = 50;

  // At least one pair, all of one field: the highest position is the prefix.
  static PhrasePrefixQuery new_with_offset(std::vector<std::pair<std::size_t, Term>> terms);
  // Positions 0, 1, 2 ... in list order.
  static PhrasePrefixQuery make(std::vector<Term> terms);
};

}  // namespace quernix
