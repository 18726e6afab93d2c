#pragma once
// Test support: what a query's weight matches in the first segment of a searcher.

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quernix/query/query.h"
#include "quernix/reader/searcher.h"

namespace quernix::testing {

// Doc ids matched over the one segment, with their scores.
inline std::vector<std::pair<DocId, Score>> scored_matches(const Query& q, const Searcher& s) {
  auto w = q.weight(EnableScoring::enabled_from_searcher(s));
  EXPECT_TRUE(w) << (w ? "" : w.error().message());
  std::vector<std::pair<DocId, Score>> out;
  if (!w) return out;
  EXPECT_TRUE((*w)->for_each(s.segment_reader(0), [&](DocId d, Score sc) { out.push_back({d, sc}); }));
  return out;
}

}  // namespace quernix::testing
