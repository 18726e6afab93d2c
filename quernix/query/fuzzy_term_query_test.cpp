/*
 * Runs fuzzy queries over one small segment and compares the matching doc ids with a table, then
 * asks for weights from terms that must be refused and compares the error texts. docs_of() drops
 * the scores for the table; a boosted query checks them separately.
 */
#include "quernix/query/fuzzy_term_query.h"

#include <gtest/gtest.h>

#include "quernix/query/boost_query.h"
#include "quernix/query/scored_matches.h"
#include "quernix/reader/test_index.h"

namespace quernix {
namespace {

using testing::TestIndex;
using testing::scored_matches;


std::vector<DocId> docs_of(const std::vector<std::pair<DocId, Score>>& r) {
  std::vector<DocId> out;
  for (auto [d, _] : r) out.push_back(d);
  return out;
}

TEST(FuzzyTermQuery, MatchesTermsWithinTheDistance) {
  TestIndex t({"body"});
  t.add_segment({{{"ab"}}, {{"ba"}}, {{"abc", "ab"}}, {{"xyz"}}, {{"a"}}, {{"abcdef"}}});
  Searcher s = t.searcher();
  // From "ab", both "a" and "abc" are one edit away. "ba" takes two edits, or one when a swap
  // costs one, so doc 1 appears only at distance 2 or with transposition. In prefix mode "abc"
  // also takes "abcdef", and the empty text at distance 1 reaches only "a".
  struct Case {
    const char* text;
    uint8_t distance;
    bool transpose, prefix;
    std::vector<DocId> docs;
  } cases[] = {
      {"ab", 0, false, false, {0, 2}},
      {"ab", 1, false, false, {0, 2, 4}},
      {"ab", 2, false, false, {0, 1, 2, 4}},
      {"ab", 1, true, false, {0, 1, 2, 4}},
      {"abc", 0, false, true, {2, 5}},
      {"", 1, false, false, {4}},
  };
  for (const Case& c : cases) {
    FuzzyTermQuery q(Term::from_field_text(0, c.text), c.distance, c.transpose, c.prefix);
    EXPECT_EQ(docs_of(scored_matches(q, s)), c.docs) << q.debug();
  }
  // A document holding two matching terms comes once, and the count agrees.
  FuzzyTermQuery q(Term::from_field_text(0, "ab"), 1, false);
  // Doc 2 holds both "ab" and "abc" but counts once beside docs 0 and 4.
  EXPECT_EQ(q.count(s).value(), 3u);
  // Each match scores 1, so a boost of 2 must give exactly 2 whatever the edit distance.
  for (auto [d, score] : scored_matches(BoostQuery(q.box_clone(), 2.0f), s)) EXPECT_EQ(score, 2.0f) << d;
  auto w = q.weight(EnableScoring::enabled_from_searcher(s)).value();
  auto e = w->explain(s.segment_reader(0), 2).value();
  EXPECT_EQ(e.description, "AutomatonScorer");
  EXPECT_EQ(e.value, 1.0f);
  EXPECT_EQ(w->explain(s.segment_reader(0), 3).error().text, "Document does not exist");
  int visited = 0;
  // The query is expected to report no terms of its own.
  q.query_terms([&](const Term&, bool) { ++visited; });
  EXPECT_EQ(visited, 0);
}

TEST(FuzzyTermQuery, RefusesWhatItCannotMatch) {
  TestIndex t({"body"});
  Searcher s = t.searcher();
  const std::string long_text(kMaxFuzzyTextChars + 1, 'a');
  std::string json_u64 = "path";
  // The zero is appended as a character, because inside a literal it would end the C string. The
  // type code after it is not that of a string, which leads to the message naming U64.
  json_u64 += '\0';
  json_u64 += 'u';
  Term json_term = Term::from_field_text(0, "");
  json_term.set_field_and_type(0, Type::Json);
  json_term.append_text(json_u64);
  struct Case {
    Term term;
    uint8_t distance;
    const char* message;
  } cases[] = {
      {Term::from_field_text(0, "ab"), 3,
       "Levenshtein distance of 3 is not allowed. Choose a value less than 3"},
      {Term::from_field_u64(0, 7), 1, "The fuzzy term query requires a string term."},
      {json_term, 1, "The fuzzy term query requires a string path type for a json term. Found U64"},
      {Term::from_field_text(0, long_text), 1,
       "The fuzzy term query text is longer than 64 characters."},
  };
  for (const Case& c : cases) {
    // A schema without a searcher is enough here, as the checks look only at the term and the
    // distance.
    auto w = FuzzyTermQuery(c.term, c.distance, false).weight(EnableScoring::disabled_from_schema(t.schema()));
    ASSERT_FALSE(w) << c.message;
    EXPECT_EQ(w.error().kind, QuernixError::Kind::InvalidArgument);
    EXPECT_EQ(w.error().text, c.message);
  }
  // Exactly at the bound the automaton is built.
  EXPECT_TRUE(FuzzyTermQuery(Term::from_field_text(0, std::string(kMaxFuzzyTextChars, 'a')), 1, false)
                  .weight(EnableScoring::disabled_from_schema(t.schema())));
  EXPECT_EQ(FuzzyTermQuery(Term::from_field_text(0, "ab"), 1, true).debug(),
            "FuzzyTermQuery { term: " + Term::from_field_text(0, "ab").debug() +
                ", distance: 1, transposition_cost_one: true, prefix: false }");
}

}  // namespace
}  // namespace quernix
