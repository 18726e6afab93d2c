/*
 * Checks phrase queries against slow models that look straight at the words of each document, and
 * against small hand-written cases. One helper reads documents and frequencies from the phrase
 * scorer, the other goes through for_each with scoring disabled, since the positions check takes
 * different branches in the two modes. The randomised test compares both with the brute-force
 * functions. The remaining tests fix frequencies, slops too large for one byte, and what happens
 * when a term or the indexed positions are absent.
 */
#include "quernix/query/phrase_query.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "quernix/reader/test_index.h"

namespace quernix {
namespace {

using testing::TestDoc;
using testing::TestIndex;

// Each pair is an offset in the phrase and a word. The terms belong to field 0, the one field that
// the indexes in these tests have.
PositionedTerms phrase_query_terms_of(std::vector<std::pair<size_t, std::string>> words) {
  PositionedTerms out;
  for (auto& [o, w] : words) out.emplace_back(o, Term::from_field_text(0, w));
  return out;
}

// doc id -> phrase frequency of every document a scored search matches.
std::map<DocId, uint32_t> scored_matches(const PhraseQuery& q, Searcher& s, uint32_t ord = 0) {
  auto w = q.weight(EnableScoring::enabled_from_searcher(s));
  EXPECT_TRUE(w);
  // phrase_freq is not part of the general scorer interface, so the concrete weight is needed. A
  // cast to a reference throws if the query made another kind of weight, which fails the test.
  auto& weight = dynamic_cast<PhraseWeight&>(**w);
  auto scorer = weight.build_scorer(s.segment_reader(ord), 1.0f).value();
  std::map<DocId, uint32_t> out;
  if (!scorer) return out;
  // The scorer already stands on its first match when it is built. Calling advance before reading
  // doc would lose that match.
  for (DocId d = scorer->doc(); d != TERMINATED; d = scorer->advance()) {
    out[d] = scorer->phrase_freq();
  }
  EXPECT_FALSE(scorer->error());
  return out;
}

std::vector<DocId> unscored_matches(const PhraseQuery& q, Searcher& s) {
  auto w = q.weight(EnableScoring::disabled_from_searcher(s)).value();
  std::vector<DocId> out;
  EXPECT_TRUE(w->for_each(s.segment_reader(0), [&](DocId d, Score score) {
    EXPECT_EQ(score, 1.0f);
    out.push_back(d);
  }));
  return out;
}

// Exact phrases: the positions where every term stands at its offset from the first.
uint32_t brute_exact(const std::vector<std::string>& words, const PositionedTerms& phrase) {
  uint32_t count = 0;
  // Only the differences between offsets count: a phrase at offsets 1 and 2 is tried at p and p +
  // 1, just like one at 0 and 1.
  const size_t base = phrase.front().first;
  for (size_t p = 0; p < words.size(); ++p) {
    bool all = true;
    for (const auto& [off, t] : phrase) {
      const size_t at = p + off - base;
      const auto value = t.value_bytes();
      if (at >= words.size() || words[at] != std::string(value.begin(), value.end())) {
        all = false;
        break;
      }
    }
    count += all;
  }
  return count;
}

// Two terms within a slop: some pair of positions whose offsets-corrected distance is small.
bool brute_sloppy_pair(const std::vector<std::string>& words, const std::string& a, size_t oa,
                       const std::string& b, size_t ob, uint32_t slop) {
  for (size_t i = 0; i < words.size(); ++i) {
    for (size_t j = 0; j < words.size(); ++j) {
      // When both terms are the same word, i and j may be the same position. At offsets 0 and 1 a
      // single occurrence then has distance 1 and matches from slop 1 on.
      if (words[i] != a || words[j] != b) continue;
      // Signed arithmetic is needed: a word at position 0 with offset 1 gives -1, which would wrap
      // in size_t.
      const long d = (static_cast<long>(i) - static_cast<long>(oa)) -
                     (static_cast<long>(j) - static_cast<long>(ob));
      if (std::labs(d) <= static_cast<long>(slop)) return true;
    }
  }
  return false;
}

TEST(PhraseQuery, AgreesWithABruteForcePositionalModel) {
  // The fixed seed gives the same documents and phrases on every run, so a failing round can be
  // repeated.
  std::mt19937 rng(17);
  const char* vocabulary[] = {"a", "b", "c", "d"};
  std::vector<TestDoc> docs;
  for (int d = 0; d < 400; ++d) {
    TestDoc doc(1);
    const size_t len = rng() % 40;
    // Positions 0, 7, 14 and so on draw from all four words, the rest only from a and b. That
    // makes repeats and overlapping matches frequent while c and d stay rare. A length of 0 also
    // occurs, so empty documents are covered.
    for (size_t k = 0; k < len; ++k) doc[0].push_back(vocabulary[rng() % (k % 7 == 0 ? 4 : 2)]);
    docs.push_back(std::move(doc));
  }
  TestIndex t({"body"});
  t.add_segment(docs);
  Searcher s = t.searcher();
  for (int round = 0; round < 60; ++round) {
    std::vector<std::pair<size_t, std::string>> words;
    // Starting at 0 or 1 checks that a phrase whose first offset is not zero matches in the same
    // places.
    size_t offset = rng() % 2;
    const size_t n = 2 + rng() % 3;
    for (size_t k = 0; k < n; ++k) {
      words.emplace_back(offset, vocabulary[rng() % 4]);
      // About one step in three is 2, which leaves a gap in the phrase that any word may fill.
      offset += rng() % 3 == 0 ? 2 : 1;
    }
    const PositionedTerms terms = phrase_query_terms_of(words);
    const PhraseQuery exact = PhraseQuery::from_positioned_terms(terms);
    std::map<DocId, uint32_t> want;
    std::vector<DocId> want_docs;
    for (DocId d = 0; d < docs.size(); ++d) {
      // Documents with frequency 0 stay out of the map, because the scorer does not visit them.
      if (uint32_t f = brute_exact(docs[d][0], exact.phrase_terms())) {
        want[d] = f;
        want_docs.push_back(d);
      }
    }
    EXPECT_EQ(scored_matches(exact, s), want) << exact.debug();
    EXPECT_EQ(unscored_matches(exact, s), want_docs) << exact.debug();
    EXPECT_EQ(exact.count(s).value(), want_docs.size());

    const uint32_t slop = 1 + rng() % 3;
    // Two terms keep the model simple: some pair within the slop is the whole condition. With a
    // third term the slop already used would have to be carried along.
    const PhraseQuery sloppy =
        PhraseQuery::from_positioned_terms(phrase_query_terms_of({words[0], words[1]}), slop);
    std::vector<DocId> want_sloppy;
    for (DocId d = 0; d < docs.size(); ++d) {
      if (brute_sloppy_pair(docs[d][0], words[0].second, words[0].first, words[1].second,
                            words[1].first, slop)) {
        want_sloppy.push_back(d);
      }
    }
    EXPECT_EQ(unscored_matches(sloppy, s), want_sloppy) << sloppy.debug();
    std::vector<DocId> scored_docs;
    for (auto [d, f] : scored_matches(sloppy, s)) {
      scored_docs.push_back(d);
      // The pair model says only whether a document matches, so the frequency is checked for being
      // positive and no more.
      EXPECT_GT(f, 0u);
    }
    EXPECT_EQ(scored_docs, want_sloppy) << sloppy.debug();
  }
}

TEST(PhraseQuery, PhraseFrequencies) {
  // Each case is indexed as a single document, so a match can only be document 0.
  struct Case {
    std::vector<std::string> doc;
    std::vector<std::pair<size_t, std::string>> phrase;
    uint32_t slop;
    uint32_t freq;  // 0: no match
  } cases[] = {
      {{"a", "b"}, {{0, "a"}, {1, "b"}}, 0, 1},
      {{"b", "a"}, {{0, "a"}, {1, "b"}}, 0, 0},
      {{"a", "b", "x", "a", "b"}, {{0, "a"}, {1, "b"}}, 0, 2},
      {{"a", "x", "b"}, {{0, "a"}, {2, "b"}}, 0, 1},
      {{"a", "b"}, {{0, "a"}, {2, "b"}}, 0, 0},
      {{"a", "a"}, {{0, "a"}, {1, "a"}}, 0, 1},
      {{"a", "a", "a"}, {{0, "a"}, {1, "a"}}, 0, 2},
      {{"a", "x", "b"}, {{0, "a"}, {1, "b"}}, 1, 1},
      {{"b", "a"}, {{0, "a"}, {1, "b"}}, 1, 0},
      {{"b", "a"}, {{0, "a"}, {1, "b"}}, 2, 1},
      // Shifted positions 5, 6 of a against 6, 7 of b; then 5, 8 against 6, 9.
      {{"x", "x", "x", "x", "a", "a", "b", "b"}, {{0, "a"}, {1, "b"}}, 1, 1},
      {{"x", "x", "x", "x", "a", "x", "b", "a", "x", "b"}, {{0, "a"}, {1, "b"}}, 1, 2},
  };
  for (const Case& c : cases) {
    TestIndex t({"body"});
    t.add_segment({{c.doc}});
    Searcher s = t.searcher();
    const PhraseQuery q =
        PhraseQuery::from_positioned_terms(phrase_query_terms_of(c.phrase), c.slop);
    std::map<DocId, uint32_t> want;
    if (c.freq) want[0] = c.freq;
    EXPECT_EQ(scored_matches(q, s), want) << q.debug();
  }
}

// The slop carried from term to term is kept whole: above 255 it must not wrap and let a
// document through whose total slop is past the limit.
TEST(PhraseQuery, CarriedSlopsAbove255DoNotWrap) {
  // a stands at 0 and c is the last word; b_at must lie strictly between them, or one letter would
  // overwrite another.
  auto doc_with = [](size_t b_at, size_t c_at) {
    std::vector<std::string> w(c_at + 1, "x");
    w[0] = "a", w[b_at] = "b", w[c_at] = "c";
    return TestDoc{w};
  };
  TestIndex t({"body"});
  // Both slops carried through b are 260; then c adds 0 (total 260) or 41 (total 301).
  t.add_segment({doc_with(261, 262), doc_with(261, 303)});
  Searcher s = t.searcher();
  // Held in eight bits, a carried slop of 260 would turn into 4, and 4 + 41 = 45 would pass the
  // limit of 300 although the true total is 301.
  const PhraseQuery q = PhraseQuery::from_positioned_terms(
      phrase_query_terms_of({{0, "a"}, {1, "b"}, {2, "c"}}), 300);
  EXPECT_EQ(scored_matches(q, s), (std::map<DocId, uint32_t>{{0, 1}}));
  // The unscored check compares the last two lists only.
  EXPECT_EQ(unscored_matches(q, s), (std::vector<DocId>{0, 1}));
}

TEST(PhraseQuery, SegmentsWithoutATermAndFieldsWithoutPositions) {
  TestIndex t({"body"});
  t.add_segment({{{"a", "b"}}});
  t.add_segment({{{"a", "c"}}});
  Searcher s = t.searcher();
  const PhraseQuery q = PhraseQuery::make({Term::from_field_text(0, "a"), Term::from_field_text(0, "b")});
  // The second segment has no b and must add 0 to the sum without causing an error.
  EXPECT_EQ(q.count(s).value(), 1u);
  auto w = q.weight(EnableScoring::enabled_from_searcher(s)).value();
  const Explanation e = w->explain(s.segment_reader(0), 0).value();
  EXPECT_EQ(e.description, "Phrase Scorer");
  ASSERT_TRUE(e.details);
  EXPECT_EQ(e.details->size(), 1u);
  // Document 0 exists in this segment but lacks b, so explain answers with an error and not with
  // an explanation of score 0.
  EXPECT_EQ(w->explain(s.segment_reader(1), 0).error().text, "Document #(0) does not match");
  EXPECT_EQ(q.debug(), "PhraseQuery { field: Field(0), phrase_terms: [(0, " +
                           Term::from_field_text(0, "a").debug() + "), (1, " +
                           Term::from_field_text(0, "b").debug() + ")], slop: 0 }");
  int visited = 0;
  // The flag is added as 0 or 1, so the total reaches 2 only if both terms are reported as needing
  // positions.
  q.query_terms([&](const Term&, bool positions) { visited += positions; });
  EXPECT_EQ(visited, 2);

  TestIndex freq_only({"body"}, RecordOption::Freq);
  // A schema is enough for the refusal: it comes while the weight is made, before any segment is
  // read.
  auto refused = q.weight(EnableScoring::disabled_from_schema(freq_only.schema()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "Applied phrase query on field \"body\", which does not have positions indexed");
}

}  // namespace
}  // namespace quernix
