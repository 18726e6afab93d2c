#include "app/local_api/memory_search/embedding_rerank.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sorvel {
namespace {

TEST(SimilarityOrder, CosineStableWithZeroShortAndNotANumber) {
  using V = std::vector<float>;
  const float nan = std::nanf("");
  struct Case {
    V query;
    std::vector<V> docs;
    std::vector<std::size_t> order;
  } cases[] = {
      {{1, 0}, {{0, 1}, {1, 1}, {1, 0}}, {2, 1, 0}},
      {{1, 0}, {{1, 0}, {2, 0}, {3, 0}}, {0, 1, 2}},   // equal similarities keep their order
      {{1, 0}, {{0, 0}, {}, {-1, 0}}, {0, 1, 2}},      // zero, empty: 0; negative below
      {{0, 0}, {{1, 0}, {0, 1}}, {0, 1}},              // a zero query makes every one 0
      {{1, 1, 1}, {{1, 1, 1, 100}, {1}}, {1, 0}},      // over the common prefix, own norm
      {{1, 0}, {{nan, 0}, {1, 0}}, {0, 1}},            // NaN compares equal
  };
  for (const auto& c : cases) EXPECT_EQ(similarity_order(c.query, c.docs), c.order);
}

}  // namespace
}  // namespace sorvel
