// The all query over segments of 3, 64 and 65 documents (one with a deleted document), and the
// empty query: which ids they yield and in which runs, how they count, score and explain.

#include "quernix/query/all_query.h"

#include <gtest/gtest.h>

#include "quernix/query/boost_query.h"
#include "quernix/reader/test_index.h"

namespace quernix {
namespace {

using testing::TestDoc;
using testing::TestIndex;

std::vector<TestDoc> all_query_docs(size_t n) { return std::vector<TestDoc>(n, TestDoc{{"w"}}); }

// Reads doc() before the first advance, because a scorer already stands on its first match when
// built. The scorer is used up afterwards.
std::vector<DocId> yielded(Scorer& s) {
  std::vector<DocId> out;
  for (DocId d = s.doc(); d != TERMINATED; d = s.advance()) out.push_back(d);
  return out;
}

// Three segments cover the cases: three live documents, three with doc 1 deleted, and none at all.
TEST(AllQuery, YieldsCountsAndScoresEveryDocument) {
  TestIndex t({"body"});
  t.add_segment(all_query_docs(3));
  t.add_segment(all_query_docs(3), {1});
  t.add_segment({});
  Searcher searcher = t.searcher();
  const AllQuery all;
  auto weight = all.weight(EnableScoring::enabled_from_searcher(searcher)).value();

  for (uint32_t seg : {0u, 1u}) {
    auto s = weight->scorer(searcher.segment_reader(seg), 1.0f).value();
    EXPECT_EQ(s->score(), 1.0f);
    // Deleted documents too: the collectors filter them.
    EXPECT_EQ(yielded(*s), (std::vector<DocId>{0, 1, 2}));
  }
  EXPECT_EQ(weight->count(searcher.segment_reader(0)).value(), 3u);
  // With deletes the count comes from the alive bits, so doc 1 is left out here although the
  // scorer above yielded it.
  EXPECT_EQ(weight->count(searcher.segment_reader(1)).value(), 2u);
  EXPECT_EQ(weight->count(searcher.segment_reader(2)).value(), 0u);
  EXPECT_EQ(weight->scorer(searcher.segment_reader(2), 1.0f).value()->doc(), TERMINATED);
  // The sum over the segments: 3 + 2 + 0.
  EXPECT_EQ(all.count(searcher).value(), 5u);

  // The scorer's own count of what is ahead of it.
  auto s = weight->scorer(searcher.segment_reader(1), 1.0f).value();
  // Counting consumes the scorer, which is why the second count below finds 0 and a fresh scorer
  // is made after it.
  EXPECT_EQ(s->count(*searcher.segment_reader(1).alive_bitset()), 2u);
  EXPECT_EQ(s->doc(), TERMINATED);
  EXPECT_EQ(s->count_including_deleted(), 0u);
  s = weight->scorer(searcher.segment_reader(1), 1.0f).value();
  s->advance();
  // After one advance the scorer stands on doc 1, and the current document still counts: 3 - 1 =
  // 2, the deleted doc 1 included.
  EXPECT_EQ(s->count_including_deleted(), 2u);

  // Seeks: forward only, past the end terminated.
  AllScorer seek(3, 1.0f);
  EXPECT_EQ(seek.seek(1), 1u);
  // A target behind the current document leaves the scorer where it is.
  EXPECT_EQ(seek.seek(0), 1u);
  EXPECT_EQ(seek.seek(2), 2u);
  EXPECT_EQ(seek.seek(5), TERMINATED);
  // An advance after the end must not start over at a valid id.
  EXPECT_EQ(seek.advance(), TERMINATED);

  // Under a boost every document scores the factor.
  const BoostQuery boosted(all.box_clone(), 2.5f);
  auto bw = boosted.weight(EnableScoring::enabled_from_searcher(searcher)).value();
  EXPECT_EQ(bw->scorer(searcher.segment_reader(0), 1.0f).value()->score(), 2.5f);
  std::vector<Score> scores;
  // AllWeight's own for_each reports a fixed 1.0, so the factor has to reach the callback by way
  // of the boosted weight.
  ASSERT_TRUE(bw->for_each(searcher.segment_reader(0), [&](DocId, Score sc) { scores.push_back(sc); }));
  EXPECT_EQ(scores, (std::vector<Score>{2.5f, 2.5f, 2.5f}));

  // Deleted or not, every doc id below max_doc is explained; beyond it, an error.
  EXPECT_EQ(all.explain(searcher, DocAddress{1, 1}).value().description, "AllQuery");
  // Id 3 is the first one past a segment of three documents, the exact edge of the range check.
  auto beyond = weight->explain(searcher.segment_reader(0), 3);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message(), "An invalid argument was passed: 'Document #(3) does not match'");
  EXPECT_EQ(all.debug(), "AllQuery");
}

TEST(AllQuery, RunsOfSixtyFourAndPruning) {
  TestIndex t({"body"});
  t.add_segment(all_query_docs(64));
  t.add_segment(all_query_docs(65));
  Searcher searcher = t.searcher();
  auto weight = AllQuery().weight(EnableScoring::disabled_from_searcher(searcher)).value();
  // 64 is the buffer length. A segment of 64 fills one buffer exactly, and an empty run follows to
  // close the loop; with 65 the second run carries the one remaining id and is itself the short
  // last run.
  for (auto [seg, runs] : {std::pair{0u, std::vector<size_t>{64, 0}}, {1u, std::vector<size_t>{64, 1}}}) {
    std::vector<size_t> got;
    DocId next = 0;
    ASSERT_TRUE(weight->for_each_no_score(searcher.segment_reader(seg), [&](std::span<const DocId> ids) {
      got.push_back(ids.size());
      // The counter carries over from run to run, so a gap or a repeated id at the border between
      // two runs fails too.
      for (DocId d : ids) EXPECT_EQ(d, next++);
    }));
    EXPECT_EQ(got, runs) << "segment " << seg;
  }

  // The start value 1.0 equals the score of every document and 3.0 lies above it. Neither may lead
  // to a call, since a score has to beat the threshold strictly.
  for (Score start : {1.0f, 3.0f}) {
    ASSERT_TRUE(weight->for_each_pruning(start, searcher.segment_reader(0), [](DocId, Score) -> Score {
      ADD_FAILURE() << "no document scores above 1.0";
      return 0.0f;
    }));
  }
  // The callback's threshold holds from then on.
  std::vector<DocId> seen;
  ASSERT_TRUE(weight->for_each_pruning(0.0f, searcher.segment_reader(0), [&](DocId d, Score) {
    seen.push_back(d);
    // The first two calls keep the threshold at 0.0 and the third raises it to 1.0, so docs 3 to
    // 63 are no longer reported.
    return seen.size() < 3 ? 0.0f : 1.0f;
  }));
  EXPECT_EQ(seen, (std::vector<DocId>{0, 1, 2}));
}

TEST(EmptyQuery, MatchesNothingAnywhere) {
  TestIndex t({"body"});
  // Taken before a segment is added, so the count is also tried on a searcher with nothing to
  // visit.
  Searcher none = t.searcher();
  const EmptyQuery empty;
  EXPECT_EQ(empty.count(none).value(), 0u);
  EXPECT_EQ(empty.debug(), "EmptyQuery");

  t.add_segment(all_query_docs(5));
  Searcher searcher = t.searcher();
  EXPECT_EQ(empty.count(searcher).value(), 0u);
  auto weight = empty.weight(EnableScoring::enabled_from_searcher(searcher)).value();
  const SegmentReader& reader = searcher.segment_reader(0);
  auto s = weight->scorer(reader, 1.0f).value();
  EXPECT_EQ(s->doc(), TERMINATED);
  EXPECT_EQ(s->size_hint(), 0u);
  EXPECT_EQ(s->score(), 0.0f);
  EXPECT_EQ(s->seek(2), TERMINATED);
  // Counted because the assertion inside the callback alone would also pass if the callback never
  // ran; exactly one empty run is expected.
  size_t calls = 0;
  ASSERT_TRUE(weight->for_each_no_score(reader, [&](std::span<const DocId> ids) {
    ++calls;
    EXPECT_TRUE(ids.empty());
  }));
  EXPECT_EQ(calls, 1u);
  ASSERT_TRUE(weight->for_each(reader, [](DocId, Score) { ADD_FAILURE(); }));
  // Doc 2 exists in this segment of five documents, yet explaining it is an error because the
  // query matches none.
  auto e = empty.explain(searcher, DocAddress{0, 2});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "An invalid argument was passed: 'Document #(2) does not match'");
}

}  // namespace
}  // namespace quernix
