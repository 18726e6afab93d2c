#pragma once
// How a union or a required-optional scorer combines the scores of the members that hold a
// document: summed in member order, or ignored (every document scores 1.0 and no member is
// asked for its score).

#include <cstdint>

#include "quernix/query/doc_set.h"

namespace quernix {

enum class CombinerKind : uint8_t { Sum, Constant };

struct SumScoreCombiner {
  Score sum = 0.0f;
  template <class S>
  void update(S& scorer) { sum += scorer.score(); }
  void clear() { sum = 0.0f; }
  Score score() const { return sum; }
};

struct ConstantScoreCombiner {
  template <class S>
  void update(S&) {}
  void clear() {}
  Score score() const { return 1.0f; }
};

// A member held by pointer (any scorer) or by value (a term scorer, called directly).
template <class M>
auto& member_ref(M& m) {
  if constexpr (requires { *m; }) {
    return *m;
  } else {
    return m;
  }
}
template <class M>
const auto& member_ref(const M& m) {
  if constexpr (requires { *m; }) {
    return *m;
  } else {
    return m;
  }
}

}  // namespace quernix
