/*
 * Tests phrase-prefix queries on small in-memory segments, from fixed cases to a random comparison
 * with a naive search over the words. query_of builds the query and matches runs it on one
 * segment, returning the matching documents with their prefix counts, which the tests compare with
 * expected maps. The last test covers the expansion limit, several segments, explanations, debug
 * text and fields without positions.
 */
#include "quernix/query/phrase_prefix_query.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "quernix/query/automaton_weight.h"
#include "quernix/reader/test_index.h"

namespace quernix {
namespace {

using testing::TestDoc;
using testing::TestIndex;

Term body(std::string_view t) { return Term::from_field_text(0, t); }

PhrasePrefixQuery query_of(std::vector<std::pair<size_t, std::string>> words) {
  PositionedTerms terms;
  for (auto& [o, w] : words) terms.emplace_back(o, body(w));
  return PhrasePrefixQuery::new_with_offset(std::move(terms));
}

// doc id -> prefix matches, over the first segment, scored.
std::map<DocId, uint32_t> matches(const PhrasePrefixQuery& q, Searcher& s, uint32_t ord = 0) {
  // A failed weight or scorer makes value() throw, which fails the test at once.
  auto w = q.weight(EnableScoring::enabled_from_searcher(s)).value();
  std::map<DocId, uint32_t> out;
  auto* weight = dynamic_cast<PhrasePrefixWeight*>(w.get());
  // The range weight has no prefix frequency, so its documents are recorded with 0. That is why
  // the lone-prefix case below expects zeros.
  if (!weight) {  // a lone prefix: the range query's weight
    EXPECT_TRUE(w->for_each(s.segment_reader(ord), [&](DocId d, Score) { out[d] = 0; }));
    return out;
  }
  // build_scorer is called directly because the boxed Scorer from scorer() does not expose
  // prefix_phrase_freq. None means a leading term is not in this segment.
  auto scorer = weight->build_scorer(s.segment_reader(ord), 1.0f).value();
  if (!scorer) return out;
  // The scorer already stands on its first match, so the document is read before the first
  // advance.
  for (DocId d = scorer->doc(); d != TERMINATED; d = scorer->advance()) {
    out[d] = scorer->prefix_phrase_freq();
  }
  // An error could also end the loop early and pass for a short result.
  EXPECT_FALSE(scorer->error());
  return out;
}

// Each case lists documents as words, the query as (offset, word) pairs with the prefix last, and
// the wanted count by document id. In the first, document 1 fails because x stands where the
// prefix is expected, and document 2 counts twice, for "a bc" and "a bd".
TEST(PhrasePrefixQuery, Cases) {
  struct Case {
    std::vector<std::vector<std::string>> docs;
    std::vector<std::pair<size_t, std::string>> query;
    std::map<DocId, uint32_t> want;
  } cases[] = {
      {{{"a", "bc"}, {"a", "x", "bc"}, {"a", "bc", "a", "bd"}}, {{0, "a"}, {1, "b"}},
       {{0, 1}, {2, 2}}},
      {{{"a", "b", "cd"}, {"a", "x", "b", "cd"}}, {{0, "a"}, {1, "b"}, {2, "c"}}, {{0, 1}}},
      // A gap before the prefix is honoured with one leading term...
      {{{"a", "x", "cd"}, {"a", "cd"}}, {{0, "a"}, {2, "c"}}, {{0, 1}}},
      // ... and with several the prefix directly follows the last leading term.
      {{{"a", "b", "x", "cd"}, {"a", "b", "cd"}}, {{0, "a"}, {1, "b"}, {3, "c"}}, {{1, 1}}},
      // A lone prefix: every term from ab up to ac.
      {{{"ab"}, {"abz"}, {"ac"}, {"aa"}}, {{0, "ab"}}, {{0, 0}, {1, 0}}},
      {{{"a", "b"}}, {{0, "zz"}, {1, "b"}}, {}},
  };
  for (const Case& c : cases) {
    TestIndex t({"body"});
    std::vector<TestDoc> docs;
    for (const auto& d : c.docs) docs.push_back({d});
    t.add_segment(docs);
    Searcher s = t.searcher();
    const PhrasePrefixQuery q = query_of(c.query);
    EXPECT_EQ(matches(q, s), c.want) << q.debug();
  }
}

// Exact phrase of the leading terms, then a term with the prefix right at the prefix's offset.
TEST(PhrasePrefixQuery, AgreesWithABruteForcePositionalModel) {
  // The fixed seed gives the same documents and queries on each run.
  std::mt19937 rng(23);
  // The repeated b is drawn twice as often as any other word. There are five distinct terms, far
  // below the default limit of 50, so the expansion is never cut and the model can ignore it.
  const char* vocabulary[] = {"a", "b", "ab", "abc", "ba", "b"};
  std::vector<TestDoc> docs;
  for (int d = 0; d < 300; ++d) {
    TestDoc doc(1);
    // Lengths run from 0 to 29, so empty documents and ones shorter than the query occur too.
    for (size_t k = 0, n = rng() % 30; k < n; ++k) doc[0].push_back(vocabulary[rng() % 6]);
    docs.push_back(std::move(doc));
  }
  TestIndex t({"body"});
  t.add_segment(docs);
  Searcher s = t.searcher();
  for (int round = 0; round < 40; ++round) {
    std::vector<std::pair<size_t, std::string>> words;
    // One to three leading terms, so both the single-term and the phrase form of the scorer are
    // exercised, but never the lone prefix.
    const size_t n = 1 + rng() % 3;
    for (size_t k = 0; k < n; ++k) words.emplace_back(k, vocabulary[rng() % 6]);
    const std::string prefix = rng() % 2 ? "a" : "b";
    words.emplace_back(n, prefix);
    std::map<DocId, uint32_t> want;
    for (DocId d = 0; d < docs.size(); ++d) {
      const auto& w = docs[d][0];
      uint32_t count = 0;
      // The bound leaves room for the prefix word at p + n. Written as a sum, it also holds for
      // documents shorter than n, where w.size() - n would wrap.
      for (size_t p = 0; p + n < w.size(); ++p) {
        bool ok = true;
        for (size_t k = 0; k < n; ++k) ok = ok && w[p + k] == words[k].second;
        // Searching backwards from index 0 finds the prefix only at the start of the word. Each
        // start p adds at most 1, as one word stands at each position.
        count += ok && w[p + n].rfind(prefix, 0) == 0;
      }
      if (count) want[d] = count;
    }
    const PhrasePrefixQuery q = query_of(words);
    EXPECT_EQ(matches(q, s), want) << q.debug();
  }
}

TEST(PhrasePrefixQuery, ExpansionsSegmentsAndDebugText) {
  TestIndex t({"body"});
  std::vector<TestDoc> docs;
  for (int i = 0; i < 60; ++i) {
    // Zero padding makes key order follow the numbers: p09 comes before p10.
    docs.push_back({{"a", "p" + std::string(i < 10 ? "0" : "") + std::to_string(i)}});
  }
  t.add_segment(docs);
  t.add_segment({{{"x", "p00"}}});
  Searcher s = t.searcher();
  PhrasePrefixQuery q = query_of({{0, "a"}, {1, "p"}});
  // Only the first 50 terms in key order: p00 ... p49.
  EXPECT_EQ(matches(q, s).size(), 50u);
  // The limit now admits p00, p01 and p02, each in one document.
  q.set_max_expansions(3);
  EXPECT_EQ(matches(q, s).size(), 3u);
  // The second segment has p00 but not the leading term a, so nothing matches there.
  EXPECT_TRUE(matches(q, s, 1).empty());
  auto w = q.weight(EnableScoring::enabled_from_searcher(s)).value();
  EXPECT_EQ(w->explain(s.segment_reader(0), 1).value().description, "Phrase Prefix Scorer");
  EXPECT_EQ(w->explain(s.segment_reader(1), 0).error().text, "Document #(0) does not match");
  EXPECT_EQ(q.debug(), "PhrasePrefixQuery { field: Field(0), phrase_terms: [(0, " +
                           body("a").debug() + ")], prefix: (1, " + body("p").debug() +
                           "), max_expansions: 3 }");
  int visited = 0;
  q.query_terms([&](const Term& term, bool positions) {
    EXPECT_EQ(term, body("a"));
    // Adds 1 only when positions are requested, so the total of 1 also checks that flag.
    visited += positions;
  });
  EXPECT_EQ(visited, 1);

  using V = std::vector<uint8_t>;
  // The trailing 0xFF cannot be raised, so it is dropped and 0x61 becomes 0x62. With nothing left
  // to raise, there is no bound.
  EXPECT_EQ(prefix_upper_bound(V{0x61, 0xFF}), (V{0x62}));
  EXPECT_EQ(prefix_upper_bound(V{0xFF, 0xFF}), std::nullopt);
  EXPECT_EQ(prefix_upper_bound(V{}), std::nullopt);

  TestIndex freq_only({"body"}, RecordOption::Freq);
  auto refused = q.weight(EnableScoring::disabled_from_schema(freq_only.schema()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, QuernixError::Kind::SchemaError);
  // A lone prefix needs no positions.
  EXPECT_TRUE(query_of({{0, "p"}}).weight(EnableScoring::disabled_from_schema(freq_only.schema())));
}

}  // namespace
}  // namespace quernix
