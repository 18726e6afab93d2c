/*
 * Tests term queries and the BM25 weight behind them, from single scores up to whole searches.
 * Scores are compared bit by bit with a separate Python computation over the same corpus, and
 * pruned search is compared with scoring every match. Other tests cover disabled scoring, absent
 * terms, explanations, inconsistent statistics and the debug text of terms. Random corpora come
 * from generators with fixed seeds, so a failure repeats on the next run.
 */
#include "quernix/query/term_query.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "quernix/query/scored_matches.h"
#include "quernix/reader/test_index.h"
#include "tests/peer.h"

namespace quernix {
namespace {

using testing::TestDoc;
using testing::TestIndex;

// Builds n documents with one field each. About one in ten draws its length from a range four
// times as wide, so field lengths spread over many fieldnorm ids. A length of 0 is possible, and
// empty documents still count in the statistics.
std::vector<TestDoc> term_query_random_docs(std::mt19937& rng, size_t n, size_t vocabulary,
                                            size_t max_len) {
  std::vector<TestDoc> docs;
  for (size_t d = 0; d < n; ++d) {
    TestDoc doc(1);
    const size_t len = rng() % 10 == 0 ? rng() % (4 * max_len) : rng() % max_len;
    for (size_t k = 0; k < len; ++k) {
      // Skewed word choice: a few common words, many rare ones.
      const size_t w = std::min<size_t>(vocabulary - 1, static_cast<size_t>(std::pow(rng() % 1000 / 1000.0, 3) * vocabulary));
      // Cubing the draw favours low numbers. With a vocabulary of 40, a draw of 500 gives 0.125 *
      // 40 = 5, so w5, while draws 0 to 292 all give w0.
      doc[0].push_back("w" + std::to_string(w));
    }
    docs.push_back(std::move(doc));
  }
  return docs;
}

// Hits are listed by segment and then by the order of the postings, the same order in which the
// Python script prints them. Deleted documents are included, because for_each does not filter them
// out.
std::vector<std::pair<DocAddress, Score>> all_scores(const Searcher& s, const Term& term) {
  auto w = TermQuery(term, RecordOption::Freq).weight(EnableScoring::enabled_from_searcher(s));
  EXPECT_TRUE(w);
  std::vector<std::pair<DocAddress, Score>> out;
  for (uint32_t ord = 0; ord < s.segment_readers().size(); ++ord) {
    EXPECT_TRUE((*w)->for_each(s.segment_reader(ord), [&](DocId d, Score score) {
      out.push_back({DocAddress{ord, d}, score});
    }));
  }
  return out;
}

// BM25 scores of every term in every document, against a computation in 32-bit floats with
// numpy from the corpus alone (fieldnorm ids from the length formula, statistics counted over
// all documents, deleted ones included).
TEST(TermQueryBm25, ScoresEqualAnIndependentComputation) {
  constexpr const char* kPython = "/usr/bin/python3";
  // The interpreter is looked for first, so the numpy import is tried only when there is something
  // to run it.
  SORVEL_REQUIRE_PEER(std::filesystem::exists(kPython) &&
                          std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") == 0,
                      "/usr/bin/python3 with python3-numpy");
  std::mt19937 rng(5);
  TestIndex t({"body"}, RecordOption::Freq);
  // Elements of a braced list are evaluated left to right, so the three calls draw from rng in a
  // fixed order and the corpus stays the same. The documents are kept because the text corpus is
  // written from them later.
  std::vector<std::vector<TestDoc>> segments = {term_query_random_docs(rng, 300, 40, 30),
                                                term_query_random_docs(rng, 7, 40, 100),
                                                term_query_random_docs(rng, 200, 40, 60)};
  t.add_segment(segments[0]);
  t.add_segment(segments[1]);
  // Three documents are deleted here but remain in the text corpus, so scores agree only if the
  // statistics still count them.
  t.add_segment(segments[2], {1, 5, 77});
  Searcher searcher = t.searcher();

  std::ostringstream corpus;
  for (size_t s = 0; s < segments.size(); ++s) {
    for (const TestDoc& d : segments[s]) {
      // Each document is one line: its segment number, then its words. An empty document still
      // gets a line, which keeps the script's line positions equal to the doc ids.
      corpus << s;
      for (const auto& w : d[0]) corpus << ' ' << w;
      corpus << '\n';
    }
  }
  std::ostringstream ours;
  // Words go in numeric order, w2 before w10, as the script sorts them. A word that never occurs
  // produces no output on either side.
  for (int w = 0; w < 40; ++w) {
    const std::string word = "w" + std::to_string(w);
    for (auto [addr, score] : all_scores(searcher, Term::from_field_text(0, word))) {
      // Scores are printed as the integer value of their 32 bits, so comparing text compares exact
      // floats, with no rounding from decimal formatting.
      ours << word << ' ' << addr.segment_ord << ' ' << addr.doc_id << ' '
           << std::bit_cast<uint32_t>(score) << '\n';
    }
  }
  testing::TempFolder dir;
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the script opens it.
  std::ofstream(dir.path() / "corpus.txt") << corpus.str();
  // The script rebuilds the score from first principles. A length maps to the largest id whose
  // table value does not exceed it: ids 40 and 41 stand for 40 and 42, so a field of 41 words is
  // scored as 40. The average uses the exact lengths. Arithmetic stays in 32-bit floats and in a
  // set order, because regrouping the operations could change the last bit.
  const std::string script = R"PY(
import math, sys
import numpy as np
f32 = np.float32
docs = [line.split() for line in open(sys.argv[1])]
segs = {}
for d in docs:
    segs.setdefault(int(d[0]), []).append(d[1:])
table = [i if i < 40 else 24 + 2 ** ((i - 40) // 8 + 1) * (8 + (i - 40) % 8) for i in range(256)]
def fid(length):
    return max(i for i in range(256) if table[i] <= length)
N = sum(len(s) for s in segs.values())
total = sum(len(d) for s in segs.values() for d in s)
avg = f32(total) / f32(N)
k1, b = f32(1.2), f32(0.75)
vocab = sorted({w for s in segs.values() for d in s for w in d}, key=lambda w: int(w[1:]))
out = []
for w in vocab:
    n = sum(1 for s in segs.values() for d in s if w in d)
    # numpy's own float32 log is off by an ulp for many arguments: take the logarithm of the
    # 32-bit argument in double precision, rounded once to 32 bits.
    idf = f32(math.log(float(f32(1) + (f32(N - n) + f32(0.5)) / (f32(n) + f32(0.5)))))
    weight = idf * (f32(1) + k1)
    for s in sorted(segs):
        for i, d in enumerate(segs[s]):
            tf = d.count(w)
            if tf == 0:
                continue
            dl = f32(table[fid(len(d))])
            cache = k1 * (f32(1) - b + b * dl / avg)
            score = weight * (f32(tf) / (f32(tf) + cache))
            out.append('%s %d %d %d' % (w, s, i, np.array([score], dtype=f32).view(np.uint32)[0]))
print('\n'.join(out))
)PY";
  std::ofstream(dir.path() / "bm25.py") << script;
  const std::string cmd = std::string(kPython) + " " + (dir.path() / "bm25.py").string() + " " +
                          (dir.path() / "corpus.txt").string() + " > " +
                          (dir.path() / "theirs.txt").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir.path() / "theirs.txt");
  // The same hits in the same order with bit-identical scores.
  std::istringstream mine(ours.str());
  std::string a, b;
  size_t lines = 0;
  // Both outputs are read in step, so a missing, extra or reordered hit stops the comparison at
  // the first line that differs.
  while (std::getline(mine, a)) {
    ASSERT_TRUE(std::getline(in, b)) << "missing: " << a;
    ASSERT_EQ(a, b);
    ++lines;
  }
  EXPECT_FALSE(std::getline(in, b)) << "extra: " << b;
  // Guards against a pass on nearly empty output, where the loop would have compared almost
  // nothing.
  EXPECT_GT(lines, 1000u);
}

TEST(TermQuery, ScoringDisabledCountsAndErrors) {
  TestIndex t({"body", "other"});
  // In the body field, doc 0 holds a twice, doc 1 holds only b and doc 2 holds a but is deleted.
  t.add_segment({{{"a", "a", "b"}, {"a"}}, {{"b"}, {}}, {{"a"}, {}}}, {2});
  Searcher s = t.searcher();
  const Term a = Term::from_field_text(0, "a");
  auto w = TermQuery(a, RecordOption::Freq).specialized_weight(EnableScoring::disabled_from_searcher(s));
  ASSERT_TRUE(w);
  const SegmentReader& r = s.segment_reader(0);
  std::vector<std::pair<DocId, Score>> hits;
  ASSERT_TRUE(w->for_each(r, [&](DocId d, Score sc) { hits.push_back({d, sc}); }));
  // for_each still delivers the deleted doc 2; leaving it out is up to the caller. Doc 0 scores
  // 1.0 despite holding the term twice, since scoring is disabled.
  EXPECT_EQ(hits, (std::vector<std::pair<DocId, Score>>{{0, 1.0f}, {2, 1.0f}}));
  EXPECT_EQ(w->count(r).value(), 1u);  // doc 2 is deleted
  EXPECT_EQ(TermQuery(a, RecordOption::Freq).count(s).value(), 1u);

  // A term the index lacks still gets a weight with scoring enabled. The absence shows later, as a
  // scorer that is finished from the start, a count of 0 and an explain error.
  auto absent = TermQuery(Term::from_field_text(0, "zz"), RecordOption::Freq)
                    .specialized_weight(EnableScoring::enabled_from_searcher(s))
                    .value();
  EXPECT_EQ(absent.specialized_scorer(r, 1.0f).value().doc(), TERMINATED);
  EXPECT_EQ(absent.count(r).value(), 0u);
  EXPECT_EQ(absent.explain(r, 0).error().message(),
            "An invalid argument was passed: 'Document #(0) does not match'");

  // The default loop over 64-id runs: called once with nothing for no match.
  int calls = 0;
  ASSERT_TRUE(absent.for_each_no_score(r, [&](std::span<const DocId> ids) {
    ++calls;
    EXPECT_TRUE(ids.empty());
  }));
  EXPECT_EQ(calls, 1);

  // The field is declared with default text options, and the schema alone is enough to refuse the
  // query, so no index is built.
  SchemaBuilder b;
  b.add_field(FieldEntry{"plain", FieldType::str(TextOptions{})});
  auto unindexed = TermQuery(Term::from_field_text(0, "x"), RecordOption::Basic)
                       .weight(EnableScoring::disabled_from_schema(std::move(b).build()));
  ASSERT_FALSE(unindexed);
  EXPECT_EQ(unindexed.error().message(), "Schema error: 'Field \"plain\" is not indexed.'");
}

TEST(TermQuery, ExplanationTreeAndBoost) {
  TestIndex t({"body"});
  // Three documents with body lengths 3, 1 and 1, so the average is 5/3. The term a occurs twice
  // in doc 0 and in no other document, which gives N = 3 and n = 1.
  t.add_segment({{{"a", "b", "a"}}, {{"b"}}, {{"c"}}});
  Searcher s = t.searcher();
  const Term a = Term::from_field_text(0, "a");
  TermQuery q(a, RecordOption::Freq);
  EXPECT_EQ(q.debug(), "TermQuery(Term(field=0, type=Str, \"a\"))");
  Explanation e = q.explain(s, DocAddress{0, 0}).value();
  EXPECT_EQ(e.description, "TermQuery, product of...");
  ASSERT_TRUE(e.details);
  ASSERT_EQ(e.details->size(), 3u);
  EXPECT_EQ((*e.details)[0].description, "(K1+1)");
  EXPECT_EQ((*e.details)[0].value, 2.2f);
  EXPECT_EQ((*e.details)[1].description, "idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))");
  // (3 - 1 + 0.5) / (1 + 0.5) is 2.5 / 1.5, written in float so that the exact comparison holds.
  EXPECT_EQ((*e.details)[1].value, std::log(1.0f + 2.5f / 1.5f));
  EXPECT_EQ((*(*e.details)[1].details)[0].description, "n, number of docs containing this term");
  const Explanation& tf = (*e.details)[2];
  EXPECT_EQ(tf.description, "freq / (freq + k1 * (1 - b + b * dl / avgdl))");
  EXPECT_EQ((*tf.details)[0].value, 2.0f);  // freq
  EXPECT_EQ((*tf.details)[3].value, 3.0f);  // dl
  EXPECT_EQ((*tf.details)[4].value, 5.0f / 3.0f);  // avgdl
  EXPECT_EQ(e.context, std::vector<std::string>{"Term=Term(field=0, type=Str, \"a\")"});

  auto w = q.specialized_weight(EnableScoring::enabled_from_searcher(s)).value();
  auto plain = w.specialized_scorer(s.segment_reader(0), 1.0f).value();
  auto doubled = w.specialized_scorer(s.segment_reader(0), 2.0f).value();
  // Exact equality works because doubling a binary float loses no bits; a boost such as 3 could
  // round differently in the two products.
  EXPECT_EQ(doubled.score(), 2.0f * plain.score());
  EXPECT_EQ(plain.score(), e.value);
  EXPECT_EQ(doubled.explain().value, doubled.score());
}

// Block-max pruning gives the same top documents as scoring every document.
TEST(TermQuery, PruningKeepsTheExhaustiveTopTen) {
  std::mt19937 rng(8);
  TestIndex t({"body"}, RecordOption::Freq);
  // Six words over 3000 documents give each word long postings, so there are many blocks that
  // pruning can pass over.
  t.add_segment(term_query_random_docs(rng, 3000, 6, 80));
  Searcher s = t.searcher();
  for (int w = 0; w < 6; ++w) {
    const Term term = Term::from_field_text(0, "w" + std::to_string(w));
    auto weight = TermQuery(term, RecordOption::Freq)
                      .specialized_weight(EnableScoring::enabled_from_searcher(s))
                      .value();
    // Equal scores are ordered by lower doc id. Pruning favours the same side: docs arrive in
    // ascending order and a later one that merely ties with the threshold is not passed to the
    // callback.
    auto top10 = [](std::vector<std::pair<Score, DocId>> v) {
      std::sort(v.begin(), v.end(), [](auto& x, auto& y) {
        return x.first != y.first ? x.first > y.first : x.second < y.second;
      });
      v.resize(std::min<size_t>(v.size(), 10));
      return v;
    };
    std::vector<std::pair<Score, DocId>> every, kept;
    ASSERT_TRUE(weight.for_each(s.segment_reader(0), [&](DocId d, Score sc) { every.push_back({sc, d}); }));
    size_t calls = 0;
    ASSERT_TRUE(weight.for_each_pruning(0.0f, s.segment_reader(0), [&](DocId d, Score sc) {
      ++calls;
      kept.push_back({sc, d});
      auto best = top10(kept);
      // Until ten hits are kept the threshold stays at 0, so nothing that could still enter the
      // top ten is dropped. After that it is the tenth best score and can only rise.
      return best.size() < 10 ? 0.0f : best.back().first;
    }));
    EXPECT_EQ(top10(kept), top10(every)) << w;
    // Callbacks are saved both by skipped blocks and by documents whose score does not exceed the
    // threshold, so this shows that the raised threshold takes effect, not how many blocks were
    // skipped.
    EXPECT_LT(calls, every.size()) << w;
    // A threshold above every score never calls back.
    ASSERT_TRUE(weight.for_each_pruning(weight.similarity_weight().max_score(), s.segment_reader(0),
                                        [&](DocId, Score) -> Score {
                                          // Equality with the maximum is enough to keep this from
                                          // running, because a score must be strictly greater than
                                          // the threshold to reach the callback.
                                          ADD_FAILURE();
                                          return 0.0f;
                                        }));
  }
}

// A term cannot be in 5 of 4 documents; N - n would wrap around in unsigned arithmetic, so the
// call returns an error. With 4 of 4 the idf is log(1 + 0.5 / 4.5), small but above zero.
TEST(Bm25Weight, DamagedStatisticsAreErrorsNotStops) {
  EXPECT_EQ(Bm25Weight::for_one_term(5, 4, 1.0f).error().kind, QuernixError::Kind::DataCorruption);
  // A term in every document still has a positive idf.
  EXPECT_GT(Bm25Weight::for_one_term(4, 4, 1.0f).value().weight(), 0.0f);
  // Scoring disabled: every document scores exactly 1.
  Bm25Weight none = Bm25Weight::create(Explanation("<no score>", 1.0f), 1.0f);
  EXPECT_EQ(none.score(1, 1), 1.0f);
}

// Fixed statistics for the BM25 weight of terms.
struct FixedStatistics final : Bm25StatisticsProvider {
  // Each test sets the three numbers directly, including combinations that a real index would not
  // produce. The same df is returned for whichever term is asked about.
  uint64_t tokens = 0, docs = 0, df = 0;
  Result<uint64_t> total_num_tokens(Field) const override { return tokens; }
  uint64_t total_num_docs() const override { return docs; }
  Result<uint64_t> doc_freq(const Term&) const override { return df; }
};

// A field's token count of 0 beside documents that hold its terms (a zeroed count in the
// postings file) cannot be scored: DataCorruption, instead of infinite or NaN scores. A field
// without tokens, or an index without documents, scores with lengths taken as they are.
TEST(Bm25Weight, ZeroTokenCountIsDataCorruptionAndAnEmptyFieldIsScored) {
  const Term a = Term::from_field_text(0, "a");
  // First an index without documents, then five documents whose field has no tokens. In both the
  // term occurs nowhere, so a token count of 0 is consistent.
  for (auto [tokens, docs, df] : {std::tuple<uint64_t, uint64_t, uint64_t>{0, 0, 0}, {0, 5, 0}}) {
    FixedStatistics empty;
    empty.tokens = tokens, empty.docs = docs, empty.df = df;
    auto w = Bm25Weight::for_terms(empty, std::span<const Term>(&a, 1));
    ASSERT_TRUE(w) << w.error().message();
    // Tries each possible fieldnorm id, since the length is where a division by a zero average
    // would show up.
    for (int id = 0; id < 256; ++id) EXPECT_TRUE(std::isfinite(w->score(static_cast<uint8_t>(id), 3))) << id;
    EXPECT_TRUE(std::isfinite(w->max_score()));
    // Copied by value, because the explanation it is taken from is a temporary that ends with this
    // statement.
    const Explanation tf = w->explain(1, 1).details->back();
    EXPECT_EQ(tf.details->back().description, "avgdl, average length of field");
    // With no tokens to average, 1.0 takes the place of the average length, so dl / avgdl is just
    // dl.
    EXPECT_EQ(tf.details->back().value, 1.0f);
  }
  // tokens keeps its default of 0 while two documents are said to hold the term, which is a
  // contradiction.
  FixedStatistics zeroed;
  zeroed.docs = 5, zeroed.df = 2;
  const Term terms[] = {a, Term::from_field_text(0, "b")};
  // One term and then two, so the check is exercised for a single term and for a group.
  for (size_t n : {1, 2}) {
    auto w = Bm25Weight::for_terms(zeroed, std::span<const Term>(terms, n));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().kind, QuernixError::Kind::DataCorruption);
  }

  // The same through a search: the token count of "body" zeroed in the postings file, which is
  // written again with a valid footer, as damage inside a mapped file would read.
  TestIndex t({"body", "other"});
  // The body field gets three tokens, two in doc 0 and one in doc 1, while the other field stays
  // empty.
  SegmentMeta meta = t.add_segment({{{"a", "b"}, {}}, {{"a"}, {}}});
  {
    Searcher s = t.searcher();
    // The empty field also has a token count of 0, yet its search succeeds with no hits: a zero
    // count is refused only when documents hold the term.
    EXPECT_TRUE(testing::scored_matches(TermQuery(Term::from_field_text(1, "a"), RecordOption::Freq), s).empty());
    EXPECT_EQ(testing::scored_matches(TermQuery(a, RecordOption::Freq), s).size(), 2u);
  }
  const std::string idx = meta.relative_path(SegmentComponent::Postings);
  const ManagedDirectory& dir = t.index().directory();
  std::vector<uint8_t> body = dir.open_read(idx)->read_bytes()->to_vector();
  {
    auto postings = CompositeFile::open(*dir.open_read(idx));
    ASSERT_TRUE(postings);
    auto entry = postings->open_read_with_idx(0);
    ASSERT_TRUE(entry);
    // Confirms that the eight bytes at the start of the field's entry really are the token count,
    // here 3, before they are overwritten. If the layout changed, the test would stop here instead
    // of damaging something else.
    ASSERT_EQ(load_u64_le(body.data() + entry->start()), 3u);
    std::fill_n(body.begin() + static_cast<std::ptrdiff_t>(entry->start()), 8, 0);
  }
  ASSERT_TRUE(dir.delete_file(idx));
  WritePtr out = dir.open_write(idx).value();
  ASSERT_TRUE(out.write_all(body));
  ASSERT_TRUE(out.terminate());
  // A new searcher is opened so that it reads the rewritten file.
  Searcher damaged = t.searcher();
  auto w = TermQuery(a, RecordOption::Freq).weight(EnableScoring::enabled_from_searcher(damaged));
  // The error arrives while the weight is built, before any document is scored.
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind, QuernixError::Kind::DataCorruption);
  EXPECT_EQ(w.error().message(), "Data corrupted: 'Data corruption: the field's token count is 0, yet 2 documents hold the term " + a.debug() + ".'");
}

TEST(TermDebug, FormsOfEveryType) {
  Term j = Term::from_field_text(0, "");
  j.set_field_and_type(0, Type::Json);
  // A JSON term's bytes hold the path, then a type code, then the value. Byte 1 separates path
  // steps and is shown as a dot, byte 0 ends the path, and s marks a string, so this prints as
  // path a.b with the value x.
  j.append_bytes(std::vector<uint8_t>{'a', 1, 'b', 0, 's', 'x'});
  Term short_u64 = Term::from_field_u64(0, 7);
  // Cuts the term so that its number is no longer complete. The expected text leaves the value
  // blank instead of printing a number made from partial bytes.
  short_u64.truncate(9);
  // Floats keep a mark that sets them apart from integers: -2.0 retains its decimal part, and 1e20
  // is shown with an exponent.
  const std::pair<Term, std::string> cases[] = {
      {Term::from_field_text(2, "hello"), "Term(field=2, type=Str, \"hello\")"},
      {Term::from_field_u64(0, 7), "Term(field=0, type=U64, 7)"},
      {Term::from_field_i64(1, -3), "Term(field=1, type=I64, -3)"},
      {Term::from_field_f64(0, 1.5), "Term(field=0, type=F64, 1.5)"},
      {Term::from_field_f64(0, 1e20), "Term(field=0, type=F64, 1e20)"},
      {Term::from_field_f64(0, -2.0), "Term(field=0, type=F64, -2.0)"},
      {Term::from_field_bool(0, true), "Term(field=0, type=Bool, true)"},
      {Term::from_field_bytes(0, std::vector<uint8_t>{1, 255}), "Term(field=0, type=Bytes, [1, 255])"},
      {Term::from_field_ip_addr(0, ipv4_mapped(10, 0, 0, 1)), "Term(field=0, type=IpAddr, ::ffff:10.0.0.1)"},
      {j, "Term(field=0, type=Json, path=a.b, type=Str, \"x\")"},
      {short_u64, "Term(field=0, type=U64, )"},
  };
  for (const auto& [term, text] : cases) EXPECT_EQ(term.debug(), text);
}

}  // namespace
}  // namespace quernix
