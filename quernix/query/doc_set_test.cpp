/*
 * Checks the default moves of a doc set, the two scorer loops and the opening of alive bit sets.
 * The list scorer overrides only the pure virtual methods, so seeks, buffer fills and counts run
 * the defaults. Its scores equal its doc ids, which makes the pruning result easy to predict.
 */
#include "quernix/query/doc_set.h"

#include <gtest/gtest.h>

#include "quernix/query/weight.h"
#include "quernix/reader/alive_bitset.h"

namespace quernix {
namespace {

// A scorer over a list of doc ids, each scoring its id.
class DocSetListScorer final : public Scorer {
 public:
  explicit DocSetListScorer(std::vector<DocId> docs) : docs_(std::move(docs)) {}
  DocId advance() override { return ++i_ < docs_.size() ? docs_[i_] : TERMINATED; }
  DocId doc() const override { return i_ < docs_.size() ? docs_[i_] : TERMINATED; }
  uint32_t size_hint() const override { return static_cast<uint32_t>(docs_.size()); }
  Score score() override { return static_cast<Score>(doc()); }

 private:
  std::vector<DocId> docs_;
  size_t i_ = 0;
};

std::vector<DocId> range(DocId n) {
  std::vector<DocId> v;
  for (DocId d = 0; d < n; ++d) v.push_back(d);
  return v;
}

TEST(DocSet, DefaultsOfTheInterface) {
  // Each case gives a number of documents and the expected run lengths. A run shorter than 64 is
  // the last one, so 130 gives 64, 64, 2, while 64 gives a full run and then an empty one.
  const std::pair<DocId, std::vector<size_t>> cases[] = {
      {0, {0}}, {63, {63}}, {64, {64, 0}}, {130, {64, 64, 2}}};
  for (const auto& [n, want] : cases) {
    DocSetListScorer s(range(n));
    std::vector<size_t> runs;
    ASSERT_TRUE(for_each_no_score_scorer(
        s, [&](std::span<const DocId> ids) { runs.push_back(ids.size()); }));
    EXPECT_EQ(runs, want) << n;
  }
  DocSetListScorer s({3, 5, 9});
  EXPECT_EQ(s.seek(3), 3u);  // the current doc stays
  EXPECT_EQ(s.seek(6), 9u);
  EXPECT_EQ(s.seek(10), TERMINATED);

  // 0, 2 and 4 of 0..5 alive.
  std::vector<uint8_t> del = {6, 0, 0, 0, 0x15, 0, 0, 0, 0, 0, 0, 0};
  AliveBitSet alive = AliveBitSet::open(OwnedBytes::from_vector(del)).value();
  EXPECT_EQ(alive.num_alive_docs(), 3u);
  // Counting uses up the cursor, so each count gets a fresh scorer.
  DocSetListScorer counted(range(6));
  EXPECT_EQ(counted.count(alive), 3u);
  DocSetListScorer all(range(6));
  EXPECT_EQ(all.count_including_deleted(), 6u);
  EXPECT_EQ(EmptyScorer().count_including_deleted(), 0u);

  // The default pruning loop calls back only on scores strictly above the threshold.
  DocSetListScorer pruned({0, 1, 2});
  std::vector<DocId> called;
  // Doc 0 scores 0, which equals the threshold, so only docs 1 and 2 reach the callback.
  ASSERT_TRUE(for_each_pruning_scorer(0.0f, pruned, [&](DocId d, Score) {
    called.push_back(d);
    return 1.0f;
  }));
  EXPECT_EQ(called, (std::vector<DocId>{1, 2}));
}

TEST(AliveBitSet, RefusesMalformedFiles) {
  // Three bytes and five bytes are both refused, while four zero bytes open as an empty set.
  EXPECT_FALSE(AliveBitSet::open(OwnedBytes::from_vector({1, 0, 0})));
  EXPECT_FALSE(AliveBitSet::open(OwnedBytes::from_vector({1, 0, 0, 0, 1})));
  auto empty = AliveBitSet::open(OwnedBytes::from_vector({0, 0, 0, 0})).value();
  EXPECT_EQ(empty.num_alive_docs(), 0u);
  EXPECT_FALSE(empty.is_alive(0));  // beyond the words: not alive, no read
}

}  // namespace
}  // namespace quernix
