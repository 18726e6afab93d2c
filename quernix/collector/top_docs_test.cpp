#include "quernix/collector/top_docs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace quernix {
namespace {

using Hits = std::vector<ScoredDoc<DocAddress>>;

Hits segment(std::uint32_t ord, std::vector<float> scores) {
  Hits out;
  for (std::uint32_t d = 0; d < scores.size(); ++d) out.push_back({scores[d], {ord, d}});
  return out;
}

std::vector<std::uint32_t> docs(const Hits& hits) {
  std::vector<std::uint32_t> out;
  for (const auto& h : hits) out.push_back(h.doc.doc_id);
  return out;
}

TEST(TopDocs, LimitOffsetAndTies) {
  struct Case {
    std::size_t limit, offset;
    std::vector<float> scores;
    std::vector<std::uint32_t> expected;
  };
  const Case cases[] = {
      {2, 0, {1, 3, 3, 2, 5}, {4, 1}},  // doc 2 ties doc 1 and loses on its id
      {1, 1, {1, 3, 3, 2, 5}, {1}},
      {3, 5, {1, 3, 3, 2, 5}, {}},  // fewer matches than the offset
      {10, 0, {}, {}},
  };
  for (const auto& c : cases) {
    auto top = TopDocs::with_limit(c.limit, c.offset);
    ASSERT_TRUE(top);
    EXPECT_EQ(docs(top->merge_segment_results({segment(0, c.scores)})), c.expected)
        << "limit " << c.limit << " offset " << c.offset;
  }
  auto across = TopDocs::with_limit(2)->merge_segment_results({segment(1, {4}), segment(0, {0, 4})});
  ASSERT_EQ(across.size(), 2u);
  EXPECT_EQ(across[0].doc, (DocAddress{0, 1}));  // equal scores: lower segment first
  EXPECT_EQ(across[1].doc, (DocAddress{1, 0}));
}

TEST(TopDocs, ZeroLimitIsAnErrorAndHugeBoundsSaturate) {
  auto zero = TopDocs::with_limit(0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(),
            "An invalid argument was passed: 'Limit must be strictly greater than 0.'");
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  auto huge = TopDocs::with_limit(max, max);
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->top_n(), max);
  EXPECT_TRUE(huge->merge_segment_results({segment(0, {1, 2})}).empty());  // all skipped
  auto all = TopDocs::with_limit(max)->merge_segment_results({segment(0, {1, 2})});
  EXPECT_EQ(docs(all), (std::vector<std::uint32_t>{1, 0}));
}

TEST(TopNComputer, ThresholdAcceptsEqualScoresOnly) {
  TopNComputer<std::uint32_t> c(2);
  for (std::uint32_t d = 0; d < 4; ++d) c.push(static_cast<float>(d), d);  // fills 2 x top_n
  EXPECT_FALSE(c.threshold());
  c.push(10, 4);  // the full buffer is cut first: best two kept, the third best is the threshold
  ASSERT_TRUE(c.threshold());
  EXPECT_EQ(*c.threshold(), 1.0f);
  c.push(1.0f, 5);   // equal to the threshold: kept
  c.push(0.5f, 6);   // below: dropped
  auto sorted = std::move(c).into_sorted_vec();
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_EQ(sorted[0].doc, 4u);
  EXPECT_EQ(sorted[1].doc, 3u);
}

// NaN ranks equal to every score, which breaks the strict ordering that standard selection
// and sorting need; the result must still hold the right number of distinct entries, and
// ordinary scores among themselves must stay ordered.
TEST(TopNComputer, StaysInBoundsWithNaNScores) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::size_t top_n = 1 + rng() % 40;
    TopNComputer<std::uint32_t> c(top_n);
    std::uint32_t n = rng() % 500;
    for (std::uint32_t d = 0; d < n; ++d) {
      float s = rng() % 4 == 0 ? std::nanf("") : static_cast<float>(rng() % 50);
      c.push(s, d);
    }
    auto sorted = std::move(c).into_sorted_vec();
    ASSERT_LE(sorted.size(), std::min<std::size_t>(top_n, n));
    std::vector<bool> seen(n, false);
    for (const auto& h : sorted) {
      ASSERT_LT(h.doc, n);
      ASSERT_FALSE(seen[h.doc]);
      seen[h.doc] = true;
    }
  }
  Hits many;
  for (std::uint32_t d = 0; d < 100; ++d) many.push_back({static_cast<float>(d % 7), {0, d}});
  sort_scored_docs(many);
  for (std::size_t i = 1; i < many.size(); ++i) EXPECT_FALSE(ranks_before(many[i], many[i - 1]));
}

}  // namespace
}  // namespace quernix
