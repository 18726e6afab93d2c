// Boolean queries over a small index against a model built from the documents' words: which
// documents each combination of Must, Should and MustNot clauses yields, how they score from
// the term queries' own scores, how they count and explain; and the boost query over them.

#include "quernix/query/boolean_query.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "quernix/query/boost_query.h"
#include "quernix/reader/test_index.h"

namespace quernix {
namespace {

using testing::TestDoc;
using testing::TestIndex;

// Documents draw from w0 to w5 only; so small a vocabulary makes the words overlap often.
constexpr int kWords = 6;

// Two segments of 400 generated documents, with their words and deletes kept beside the index so
// that tests can work out the expected matches themselves.
struct Fixture {
  TestIndex index{std::vector<std::string>{"body"}, RecordOption::Freq};
  std::vector<std::vector<std::set<std::string>>> words;  // per segment, per document
  std::vector<std::set<uint32_t>> deleted;

  Fixture() {
    // A fixed seed, and plain remainders of the generator's output rather than a library
    // distribution, give the same documents on every run and platform.
    std::mt19937 rng(3);
    for (int seg = 0; seg < 2; ++seg) {
      std::vector<TestDoc> docs;
      words.emplace_back();
      for (int d = 0; d < 400; ++d) {
        TestDoc doc(1);
        // Draws 1 to 8 words with repetition, so a word can occur several times in a document and
        // term frequencies vary. n is drawn once, before the loop.
        for (int k = 0, n = 1 + rng() % 8; k < n; ++k) doc[0].push_back("w" + std::to_string(rng() % kWords));
        // The set drops repeats, as the model only asks whether a word is present. It must be
        // filled before doc is moved into docs.
        words.back().emplace_back(doc[0].begin(), doc[0].end());
        docs.push_back(std::move(doc));
      }
      // Only the second segment has deletes, so both cases are covered.
      deleted.push_back(seg == 1 ? std::set<uint32_t>{0, 7, 99} : std::set<uint32_t>{});
      index.add_segment(docs, deleted.back());
    }
  }
};

// Built on first use and shared by the tests, which only read it.
Fixture& fixture() {
  static Fixture f;
  return f;
}

std::unique_ptr<Query> term(int w) {
  return std::make_unique<TermQuery>(Term::from_field_text(0, "w" + std::to_string(w)), RecordOption::Freq);
}

// Each document's score under a term query (absent: not matched).
std::map<DocId, Score> term_scores(const Searcher& s, uint32_t seg, int w) {
  std::map<DocId, Score> out;
  auto weight = term(w)->weight(EnableScoring::enabled_from_searcher(s)).value();
  EXPECT_TRUE(weight->for_each(s.segment_reader(seg), [&](DocId d, Score sc) { out[d] = sc; }));
  return out;
}

struct Clause {
  Occur occur;
  int word;
};

// Works out matches and scores from the single-term scores and each clause's occur, then compares
// them with for_each, scorer and count.
TEST(BooleanQuery, DocumentsScoresAndCountsAgreeWithTheModel) {
  Fixture& f = fixture();
  Searcher s = f.index.searcher();
  // Includes the shapes that match nothing (no clause, MustNot alone), the lone clause that
  // bypasses combining, and mixtures of all three kinds.
  const std::vector<std::vector<Clause>> cases = {
      {},
      {{Occur::Should, 0}},
      {{Occur::Must, 1}},
      {{Occur::MustNot, 1}},
      {{Occur::MustNot, 1}, {Occur::MustNot, 2}},
      {{Occur::Should, 0}, {Occur::Should, 1}},
      {{Occur::Must, 0}, {Occur::Must, 1}},
      {{Occur::Must, 0}, {Occur::Should, 1}},
      {{Occur::Should, 2}, {Occur::MustNot, 3}},
      {{Occur::Must, 4}, {Occur::Should, 5}, {Occur::MustNot, 0}},
      {{Occur::Should, 1}, {Occur::Should, 2}, {Occur::Should, 3}, {Occur::MustNot, 4}},
      {{Occur::Must, 0}, {Occur::Must, 2}, {Occur::Must, 5}},
  };
  for (const auto& clauses : cases) {
    std::vector<BooleanQuery::Clause> q;
    std::string name;
    for (const Clause& c : clauses) {
      q.emplace_back(c.occur, term(c.word));
      name += std::string(occur_name(c.occur)) + " w" + std::to_string(c.word) + "; ";
    }
    SCOPED_TRACE(name);
    const BooleanQuery query(std::move(q));
    auto weight = query.weight(EnableScoring::enabled_from_searcher(s)).value();
    uint64_t alive_matches = 0;
    for (uint32_t seg = 0; seg < 2; ++seg) {
      // Scores are taken per segment, because document ids start again at 0 in each one.
      std::map<int, std::map<DocId, Score>> scores;
      for (const Clause& c : clauses) scores[c.word] = term_scores(s, seg, c.word);
      std::map<DocId, Score> expected;
      const bool has_must = std::any_of(clauses.begin(), clauses.end(),
                                        [](const Clause& c) { return c.occur == Occur::Must; });
      for (DocId d = 0; d < f.words[seg].size(); ++d) {
        bool any_should = false, all_must = true, none_not = true;
        Score must_score = 0.0f, should_score = 0.0f;
        bool first_must = true;
        for (const Clause& c : clauses) {
          const auto it = scores[c.word].find(d);
          const bool holds = it != scores[c.word].end();
          if (c.occur == Occur::Must) {
            all_must = all_must && holds;
            // The first Must score is assigned and later ones are added. If the first Must does
            // not hold the document, all_must is already false and must_score is never used.
            if (holds) must_score = first_must ? it->second : must_score + it->second;
            first_must = false;
          } else if (c.occur == Occur::Should) {
            any_should = any_should || holds;
            if (holds) should_score += it->second;
          } else {
            none_not = none_not && !holds;
          }
        }
        // A Must clause alone decides the match and leaves Should optional. With neither kind,
        // any_should stays false, so MustNot clauses alone expect nothing.
        const bool positive = has_must ? all_must : any_should;
        if (!positive || !none_not) continue;
        // For Must w0, Should w1, a document with both words expects the sum of the two term
        // scores; one with only w0 expects w0's score, as should_score is still 0.
        expected[d] = has_must ? must_score + should_score : should_score;
        // Deleted documents stay in expected and are left out of the count alone.
        if (!f.deleted[seg].contains(d)) ++alive_matches;
      }
      std::map<DocId, Score> got;
      ASSERT_TRUE(weight->for_each(s.segment_reader(seg), [&](DocId d, Score sc) { got[d] = sc; }));
      // Equal sizes, together with the lookup of each expected document below, prove that the two
      // sets are the same.
      ASSERT_EQ(got.size(), expected.size()) << "segment " << seg;
      for (const auto& [d, sc] : expected) {
        ASSERT_TRUE(got.contains(d)) << d;
        // Three Must clauses add (left + right) + other by size hint, so allow the last bit.
        EXPECT_FLOAT_EQ(got[d], sc) << d;
      }
      // Walks the scorer by hand as a second route, since for_each combines the clauses without
      // calling scorer. A new scorer already stands on its first document, so doc() is read before
      // the first advance.
      auto scorer = weight->scorer(s.segment_reader(seg), 1.0f).value();
      std::vector<DocId> walked;
      for (DocId d = scorer->doc(); d != TERMINATED; d = scorer->advance()) walked.push_back(d);
      EXPECT_EQ(walked.size(), expected.size());
    }
    // Checked after the segment loop, because count covers the whole searcher and alive_matches
    // adds up both segments.
    EXPECT_EQ(query.count(s).value(), alive_matches) << "counted without scoring, deletes left out";
  }
}

TEST(BooleanQuery, WandOnlyForAShouldGroupOfTerms) {
  Searcher s = fixture().index.searcher();
  // True when the combined scorer still holds separate term scorers, the form that
  // for_each_pruning hands to block-max WAND.
  auto road = [&](std::vector<Clause> clauses) {
    std::vector<BooleanQuery::Clause> q;
    for (const Clause& c : clauses) q.emplace_back(c.occur, term(c.word));
    auto w = BooleanQuery(std::move(q)).weight(EnableScoring::enabled_from_searcher(s)).value();
    // The cast is needed because combined_scorer belongs to BooleanWeight, not to the Weight
    // interface.
    auto combined = dynamic_cast<const BooleanWeight&>(*w)
                        .combined_scorer(s.segment_reader(0), 1.0f, CombinerKind::Sum)
                        .value();
    return std::holds_alternative<std::vector<TermScorer>>(combined.value);
  };
  EXPECT_TRUE(road({{Occur::Should, 0}, {Occur::Should, 1}}));
  // A single scorer stays boxed; in the next two cases the exclusion and the required part each
  // force the Should group into one scorer.
  EXPECT_FALSE(road({{Occur::Should, 0}}));
  EXPECT_FALSE(road({{Occur::Should, 0}, {Occur::Should, 1}, {Occur::MustNot, 2}}));
  EXPECT_FALSE(road({{Occur::Should, 0}, {Occur::Must, 1}}));

  // Terms without frequencies are united instead.
  TestIndex basic({"body"}, RecordOption::Basic);
  basic.add_segment({{{"a", "b"}}, {{"b"}}});
  Searcher bs = basic.searcher();
  std::vector<BooleanQuery::Clause> q;
  // Both clauses are term scorers, so only the missing frequencies can keep them from staying
  // apart.
  q.emplace_back(Occur::Should, std::make_unique<TermQuery>(Term::from_field_text(0, "a"), RecordOption::Basic));
  q.emplace_back(Occur::Should, std::make_unique<TermQuery>(Term::from_field_text(0, "b"), RecordOption::Basic));
  auto w = BooleanQuery(std::move(q)).weight(EnableScoring::enabled_from_searcher(bs)).value();
  auto combined = dynamic_cast<const BooleanWeight&>(*w)
                      .combined_scorer(bs.segment_reader(0), 1.0f, CombinerKind::Sum)
                      .value();
  EXPECT_FALSE(std::holds_alternative<std::vector<TermScorer>>(combined.value));
}

TEST(BooleanQuery, WithoutScoringEveryUnionScoresOne) {
  Searcher s = fixture().index.searcher();
  std::vector<BooleanQuery::Clause> q;
  q.emplace_back(Occur::Should, term(0));
  q.emplace_back(Occur::Should, term(1));
  auto w = BooleanQuery(std::move(q)).weight(EnableScoring::disabled_from_searcher(s)).value();
  auto scorer = w->scorer(s.segment_reader(0), 1.0f).value();
  // A sum of BM25 scores would differ from document to document; the constant combiner gives
  // exactly 1 however many clauses match.
  for (DocId d = scorer->doc(); d != TERMINATED; d = scorer->advance()) ASSERT_EQ(scorer->score(), 1.0f);
  // Opens a new scorer, as the loop has run the other one to its end. Its first document is a sure
  // match, so explain gets as far as the no-scoring text.
  const DocId first = w->scorer(s.segment_reader(0), 1.0f).value()->doc();
  EXPECT_EQ(w->explain(s.segment_reader(0), first).value().description, "BooleanQuery with no scoring");
}

TEST(BooleanQuery, ExplainDebugAndTerms) {
  Searcher s = fixture().index.searcher();
  std::vector<BooleanQuery::Clause> q;
  q.emplace_back(Occur::Must, term(0));
  q.emplace_back(Occur::Should, term(1));
  q.emplace_back(Occur::MustNot, term(2));
  const BooleanQuery query(std::move(q));
  EXPECT_EQ(query.debug(),
            "BooleanQuery { subqueries: [(Must, TermQuery(Term(field=0, type=Str, \"w0\"))), "
            "(Should, TermQuery(Term(field=0, type=Str, \"w1\"))), "
            "(MustNot, TermQuery(Term(field=0, type=Str, \"w2\")))] }");
  EXPECT_EQ(BooleanQuery({}).debug(), "BooleanQuery { subqueries: [] }");
  EXPECT_EQ(query.box_clone()->debug(), query.debug());
  std::vector<std::string> visited;
  query.query_terms([&](const Term& t, bool) { visited.push_back(t.debug()); });
  EXPECT_EQ(visited.size(), 3u) << "the MustNot clause's term is visited too";

  auto weight = query.weight(EnableScoring::enabled_from_searcher(s)).value();
  const SegmentReader& r = s.segment_reader(0);
  const auto& words = fixture().words[0];
  // The scorer has already left out documents with w2 and those without w0, so the presence of w1
  // alone splits what remains. Each optional ends up with the last document of its kind.
  auto scorer = weight->scorer(r, 1.0f).value();
  std::optional<DocId> both, only_must;
  for (DocId d = scorer->doc(); d != TERMINATED; d = scorer->advance()) {
    (words[d].contains("w1") ? both : only_must) = d;
  }
  ASSERT_TRUE(both && only_must);
  auto e = weight->explain(r, *both).value();
  EXPECT_EQ(e.description, "BooleanClause. sum of ...");
  // One detail for the Must clause and one for the Should clause; the MustNot clause adds none.
  EXPECT_EQ(e.details->size(), 2u);
  // The Should term is absent from this document, so its failed explanation is skipped rather than
  // returned as an error.
  EXPECT_EQ(weight->explain(r, *only_must).value().details->size(), 1u);
  // Finds a document that holds both w0 and w2. It satisfies the Must clause, so the miss can only
  // come from the MustNot clause.
  DocId excluded = 0;
  while (!words[excluded].contains("w2") || !words[excluded].contains("w0")) ++excluded;
  auto miss = weight->explain(r, excluded);
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().message(),
            QuernixError::with_text(QuernixError::Kind::InvalidArgument,
                                    "Document #(" + std::to_string(excluded) + ") does not match")
                .message());
}

TEST(BoostQuery, ScalesScoresOnlyWhileScoring) {
  Searcher s = fixture().index.searcher();
  const SegmentReader& r = s.segment_reader(0);
  const auto plain = term_scores(s, 0, 3);
  // The factors cancel out, 2 * 0.5 = 1, so the nested query must give the plain term score again.
  BoostQuery nested(std::make_unique<BoostQuery>(term(3), 2.0f), 0.5f);
  EXPECT_EQ(BoostQuery(term(3), 3.0f).debug(),
            "Boost(query=TermQuery(Term(field=0, type=Str, \"w3\")), boost=3)");
  EXPECT_EQ(nested.debug(),
            "Boost(query=Boost(query=TermQuery(Term(field=0, type=Str, \"w3\")), boost=2), boost=0.5)");
  auto w = BoostQuery(term(3), 3.0f).weight(EnableScoring::enabled_from_searcher(s)).value();
  ASSERT_TRUE(w->for_each(r, [&](DocId d, Score sc) { EXPECT_FLOAT_EQ(sc, 3.0f * plain.at(d)); }));
  // A boosted term query still yields a plain term scorer.
  EXPECT_NE(dynamic_cast<TermScorer*>(w->scorer(r, 1.0f).value().get()), nullptr);

  // Any document from plain matches the term, so explain can't report a miss.
  const DocId d = plain.begin()->first;
  auto e = nested.weight(EnableScoring::enabled_from_searcher(s)).value()->explain(r, d).value();
  // The outer factor is described first and the inner one is its detail.
  EXPECT_EQ(e.description, "Boost x0.5 of ...");
  EXPECT_EQ((*e.details)[0].description, "Boost x2 of ...");
  EXPECT_FLOAT_EQ(e.value, plain.at(d));
  // A factor of 1 is not optimised away; it still shows up in the explanation.
  auto one = BoostQuery(term(3), 1.0f).weight(EnableScoring::enabled_from_searcher(s)).value();
  EXPECT_EQ(one->explain(r, d).value().description, "Boost x1 of ...");

  // Without scoring the boost query is its inner query's weight.
  auto disabled = nested.weight(EnableScoring::disabled_from_searcher(s)).value();
  // Both boost layers vanish, leaving the term's own weight.
  EXPECT_NE(dynamic_cast<const TermWeight*>(disabled.get()), nullptr);
  EXPECT_EQ(nested.count(s).value(), term(3)->count(s).value());
}

}  // namespace
}  // namespace quernix
