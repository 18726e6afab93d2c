/*
 * Checks the searcher's summed statistics and a full search over small indexes, with deletions and
 * with no segments at all. A collector that keeps every live hit makes the scores and addresses
 * visible.
 */
#include "quernix/reader/searcher.h"

#include <gtest/gtest.h>

#include "quernix/query/term_query.h"
#include "quernix/reader/test_index.h"

namespace quernix {
namespace {

using testing::TestDoc;
using testing::TestIndex;

// Every hit of a segment, merged best first, ties by address.
struct AllHits {
  using Fruit = std::vector<std::pair<Score, DocAddress>>;
  Result<Fruit> collect_segment(const Weight& w, uint32_t ord, const SegmentReader& r) const {
    Fruit out;
    auto done = w.for_each(r, [&](DocId d, Score s) {
      // Deleted documents keep their postings, so the collector has to drop them itself.
      if (!r.alive_bitset() || r.alive_bitset()->is_alive(d)) out.push_back({s, {ord, d}});
    });
    if (!done) return std::unexpected(done.error());
    return out;
  }
  Fruit merge_segment_results(const std::vector<Fruit>& fruits) const {
    Fruit all;
    for (const Fruit& f : fruits) all.insert(all.end(), f.begin(), f.end());
    // Stability carries the tie rule: the fruits are appended in segment order, so equal scores
    // stay in that order, and within a segment in the order they were visited.
    std::stable_sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.first > b.first; });
    return all;
  }
};

TEST(Searcher, StatisticsCountEverySegmentAndDeletedDocuments) {
  TestIndex t({"body", "unused"});
  t.add_segment({{{"a", "x"}, {}}, {{"a"}, {}}, {{"a", "a"}, {}}});
  // Documents 0 and 4 are deleted: the first holds "a", the last only "b".
  t.add_segment({{{"a"}, {}}, {{"a"}, {}}, {{"a"}, {}}, {{"a", "b"}, {}}, {{"b"}, {}}}, {0, 4});
  Searcher s = t.searcher();
  // 3 documents in the first segment and 4 in the second hold "a", the deleted one included. The
  // tokens are 5 + 6 = 11, and the documents 3 + 5 = 8.
  EXPECT_EQ(s.doc_freq(Term::from_field_text(0, "a")).value(), 7u);
  EXPECT_EQ(s.total_num_docs(), 8u);
  EXPECT_EQ(s.total_num_tokens(0).value(), 11u);
  EXPECT_EQ(s.total_num_tokens(1).value(), 0u);
  EXPECT_EQ(s.doc_freq(Term::from_field_text(1, "a")).value(), 0u);
  // Counting matches, unlike the statistics, leaves out deleted documents: 7 - 1 = 6.
  EXPECT_EQ(TermQuery(Term::from_field_text(0, "a"), RecordOption::Freq).count(s).value(), 6u);

  // Equal scores come back by address: lower segment first, then lower doc id.
  auto hits = s.search(TermQuery(Term::from_field_text(0, "a"), RecordOption::Freq), AllHits{});
  ASSERT_TRUE(hits);
  std::vector<DocAddress> order;
  for (auto& [score, addr] : *hits) order.push_back(addr);
  EXPECT_EQ(order.size(), 6u);
  EXPECT_EQ(order[0], (DocAddress{0, 2}));  // tf 2 in a field of 2
  Document doc = s.doc(DocAddress{1, 3}).value();
  EXPECT_EQ(doc.field_values[0].value, OwnedValue::str("a b"));
}

// Every sum runs over zero segments and gives 0. The search must still build its weight from those
// zeros and merge an empty list of fruits, succeeding without hits.
TEST(Searcher, WithoutSegments) {
  TestIndex t({"body"});
  Searcher s = t.searcher();
  EXPECT_EQ(s.total_num_docs(), 0u);
  EXPECT_EQ(s.total_num_tokens(0).value(), 0u);
  EXPECT_EQ(s.doc_freq(Term::from_field_text(0, "a")).value(), 0u);
  auto hits = s.search(TermQuery(Term::from_field_text(0, "a"), RecordOption::Freq), AllHits{});
  ASSERT_TRUE(hits);
  EXPECT_TRUE(hits->empty());
}

}  // namespace
}  // namespace quernix
