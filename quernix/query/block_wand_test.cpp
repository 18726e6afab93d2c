// Block-max WAND against exhaustive scoring of the same union: on random corpora (skewed word
// frequencies and field lengths, so block maxima differ) and random term queries, some
// boosted, the pruned top-k equals the top-k of every scored document.

#include "quernix/query/block_wand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "quernix/query/boolean_query.h"
#include "quernix/query/boost_query.h"
#include "quernix/reader/test_index.h"

namespace quernix {
namespace {

using testing::TestDoc;
using testing::TestIndex;

std::vector<TestDoc> block_wand_random_docs(std::mt19937& rng, size_t n, size_t vocabulary) {
  std::vector<TestDoc> docs;
  for (size_t d = 0; d < n; ++d) {
    TestDoc doc(1);
    const size_t len = rng() % 10 == 0 ? 1 + rng() % 400 : 1 + rng() % 40;
    for (size_t k = 0; k < len; ++k) {
      const size_t w = std::min<size_t>(vocabulary - 1,
                                        static_cast<size_t>(std::pow(rng() % 1000 / 1000.0, 2.5) * vocabulary));
      doc[0].push_back("w" + std::to_string(w));
    }
    docs.push_back(std::move(doc));
  }
  return docs;
}

using Hit = std::pair<Score, DocId>;

std::vector<Hit> best(std::vector<Hit> hits, size_t k) {
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  hits.resize(std::min(hits.size(), k));
  return hits;
}

TEST(BlockWand, TopKEqualsExhaustiveTopK) {
  std::mt19937 rng(2024);
  for (int corpus = 0; corpus < 4; ++corpus) {
    TestIndex t({"body"}, RecordOption::Freq);
    t.add_segment(block_wand_random_docs(rng, 2000 + 1500 * corpus, 30 + 20 * corpus));
    Searcher searcher = t.searcher();
    const SegmentReader& reader = searcher.segment_reader(0);
    for (int q = 0; q < 25; ++q) {
      const size_t num_terms = 2 + rng() % 4;
      std::vector<BooleanQuery::Clause> clauses;
      std::string text;
      for (size_t i = 0; i < num_terms; ++i) {
        const std::string word = "w" + std::to_string(rng() % (30 + 20 * corpus));
        text += word + " ";
        auto term = std::make_unique<TermQuery>(Term::from_field_text(0, word), RecordOption::Freq);
        if (rng() % 3 == 0) {
          clauses.emplace_back(Occur::Should,
                               std::make_unique<BoostQuery>(std::move(term), 0.5f + static_cast<Score>(rng() % 8)));
        } else {
          clauses.emplace_back(Occur::Should, std::move(term));
        }
      }
      const BooleanQuery query(std::move(clauses));
      auto weight = query.weight(EnableScoring::enabled_from_searcher(searcher)).value();
      auto& boolean = dynamic_cast<const BooleanWeight&>(*weight);
      auto combined = boolean.combined_scorer(reader, 1.0f, CombinerKind::Sum).value();
      ASSERT_TRUE(std::holds_alternative<std::vector<TermScorer>>(combined.value))
          << "a Should group of term queries, boosted or not, takes block-max WAND";

      std::vector<Hit> every;
      ASSERT_TRUE(weight->for_each(reader, [&](DocId d, Score s) { every.push_back({s, d}); }));
      for (size_t k : {1u, 10u, 50u}) {
        SCOPED_TRACE(text + "k=" + std::to_string(k));
        std::vector<Hit> kept;
        size_t calls = 0;
        ASSERT_TRUE(weight->for_each_pruning(0.0f, reader, [&](DocId d, Score s) {
          ++calls;
          EXPECT_TRUE(kept.empty() || kept.back().second < d) << "doc ids increase";
          kept.push_back({s, d});
          auto top = best(kept, k);
          return top.size() < k ? 0.0f : top.back().first;
        }));
        const auto expected = best(every, k);
        const auto got = best(kept, k);
        ASSERT_EQ(got.size(), expected.size());
        if (num_terms == 2) {
          // a + b is b + a: both roads give bit-identical scores.
          EXPECT_EQ(got, expected);
        } else {
          // The union adds in member order, the pruned loop in doc order: the last bit of a
          // sum of three or more may differ, and with it the order of near ties.
          for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].first, expected[i].first, 1e-5f * expected[i].first) << i;
          }
        }
        if (k == 1 && every.size() > 200) {
          EXPECT_LT(calls, every.size() / 2) << "pruning skipped nothing";
        }
      }
    }
  }
}

TEST(BlockWand, ThresholdsAtTheEdges) {
  std::mt19937 rng(5);
  TestIndex t({"body"}, RecordOption::Freq);
  t.add_segment(block_wand_random_docs(rng, 3000, 20));
  Searcher searcher = t.searcher();
  const SegmentReader& reader = searcher.segment_reader(0);
  auto make = [&](std::vector<std::string> words) {
    std::vector<BooleanQuery::Clause> clauses;
    for (const auto& w : words) {
      clauses.emplace_back(Occur::Should,
                           std::make_unique<TermQuery>(Term::from_field_text(0, w), RecordOption::Freq));
    }
    return BooleanQuery(std::move(clauses)).weight(EnableScoring::enabled_from_searcher(searcher)).value();
  };
  auto weight = make({"w0", "w3", "w7"});
  std::vector<Hit> every;
  ASSERT_TRUE(weight->for_each(reader, [&](DocId d, Score s) { every.push_back({s, d}); }));

  // A threshold below every score and a callback that keeps it: every document, once, in order.
  std::vector<Hit> all;
  ASSERT_TRUE(weight->for_each_pruning(-1.0f, reader, [&](DocId d, Score s) {
    all.push_back({s, d});
    return -1.0f;
  }));
  ASSERT_EQ(all.size(), every.size());
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].second, every[i].second);
    EXPECT_NEAR(all[i].first, every[i].first, 1e-5f * every[i].first);
  }

  // At or above the sum of the maximal scores nothing can be reported.
  auto& boolean = dynamic_cast<const BooleanWeight&>(*weight);
  auto combined = boolean.combined_scorer(reader, 1.0f, CombinerKind::Sum).value();
  Score max_sum = 0.0f;
  auto& terms = std::get<std::vector<TermScorer>>(combined.value);
  for (const TermScorer& s : terms) max_sum += s.max_score();
  ASSERT_TRUE(block_max_wand(std::move(terms), max_sum, [](DocId, Score) -> Score {
    ADD_FAILURE() << "called above every possible score";
    return 0.0f;
  }));

  // A raised threshold: a later document that only equals it is not reported.
  const Score first_score = all.front().first;
  std::vector<DocId> after;
  ASSERT_TRUE(weight->for_each_pruning(0.0f, reader, [&](DocId d, Score s) {
    after.push_back(d);
    EXPECT_GT(s, after.size() == 1 ? 0.0f : first_score);
    return first_score;
  }));
}

}  // namespace
}  // namespace quernix
