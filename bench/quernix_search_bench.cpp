// Top-10 search latency on the linux-doc corpus (every .txt and .rst file of Debian's
// linux-doc-6.1, one document each) by the search engine beside Xapian and SQLite FTS5, in one
// run, for the query classes: one common term, one rare term, two-term AND, two-term OR, phrases
// of two and three words, a word prefix, and fuzzy words at edit distance 1 and 2 (the peers
// have no fuzzy query; "-" in their column).
//
// The engine indexes the text with its English stemming analyser; Xapian gets exactly the
// engine's analysed terms, so both search the same terms; FTS5 indexes the text with its porter
// tokenizer and is queried with the words themselves. The query words are picked from the corpus:
// words of the text that the stemmer leaves unchanged, common ones in 20 to 60 % of the documents, rare ones in 5
// to 20. Phrases are word sequences of the text whose words all pass that test; prefixes the
// first four letters of common words; fuzzy words common words with one letter (distance 1) or
// two letters (distance 2) replaced. Every query runs a few times untimed, then `--runs` times; the table shows the median
// per class. "quernix+parse" runs the same queries from their text through the query parser, as a
// user's query runs.
//
// The engine's writer runs with one worker and a budget that holds the corpus, so the index is
// one segment like Xapian's database; `--workers N` gives the writer's usual segments instead.
//
// `--class TEXT` runs only the classes whose name holds TEXT (for a profile of one class).
//
//   bench_quernix_search [--runs N] [--corpus DIR] [--queries-per-class N] [--workers N]
//                        [--class TEXT]

#include <sqlite3.h>
#include <xapian.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "linux_doc_corpus.h"
#include "quernix/collector/top_docs.h"
#include "quernix/directory/test_support.h"
#include "quernix/index/index.h"
#include "quernix/indexer/index_writer.h"
#include "quernix/query/boolean_query.h"
#include "quernix/query/fuzzy_term_query.h"
#include "quernix/query/phrase_prefix_query.h"
#include "quernix/query/phrase_query.h"
#include "quernix/query/query_parser.h"
#include "quernix/query/term_query.h"
#include "quernix/reader/index_reader.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<std::string> analyse(quernix::TextAnalyzer& analyzer, const std::string& text) {
  std::vector<std::string> out;
  auto stream = analyzer.token_stream(text);
  while (const quernix::Token* t = stream->next()) out.push_back(t->text);
  return out;
}

struct Query {
  std::string a, b;                // b empty for one term
  std::vector<std::string> words;  // a phrase
};

constexpr size_t kUnsupported = ~size_t{0};

struct Engine {
  std::string name;
  // Runs the query of the class; returns the number of hits (to keep the work observable), or
  // kUnsupported for a query kind the engine does not have.
  std::function<size_t(const std::string& cls, const Query& q)> run;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 51;
  size_t per_class = 5;
  size_t workers = 1;
  fs::path corpus = "/usr/share/doc/linux-doc-6.1/Documentation";
  std::string only_class;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--runs") runs = std::atoi(argv[i + 1]);
    if (flag == "--corpus") corpus = argv[i + 1];
    if (flag == "--queries-per-class") per_class = static_cast<size_t>(std::atoi(argv[i + 1]));
    if (flag == "--workers") workers = static_cast<size_t>(std::atoi(argv[i + 1]));
    if (flag == "--class") only_class = argv[i + 1];
  }
  if (!fs::is_directory(corpus)) fail("corpus missing: install linux-doc (scripts/install-deps)");
  const std::vector<std::string> docs = bench::load_linux_doc_texts(corpus);
  std::fprintf(stderr, "%zu documents\n", docs.size());

  quernix::testing::TempFolder folder;
  const fs::path ours = folder.path() / "quernix", xapian_dir = folder.path() / "xapian";
  fs::create_directories(ours);

  // The engine's index.
  quernix::SchemaBuilder b;
  const quernix::TextOptions text{
      quernix::TextFieldIndexing{quernix::RecordOption::Position, true, "en_stem"}, false, {}, false};
  const quernix::Field body = b.add_field({"body", quernix::FieldType::str(text)});
  quernix::IndexBuilder builder;
  builder.schema(std::move(b).build());
  auto index = quernix::Index::create_at_path(builder, ours);
  if (!index) fail(index.error().message());
  {
    quernix::IndexWriterOptions options;
    options.num_workers = workers;
    options.memory_budget = workers == 1 ? 1'500'000'000 : options.memory_budget;
    auto writer = quernix::IndexWriter::open(*index, options);
    if (!writer) fail(writer.error().message());
    for (const auto& d : docs) {
      quernix::Document doc;
      doc.add(body, quernix::OwnedValue::str(d));
      if (auto r = writer->add_document(std::move(doc)); !r) fail(r.error().message());
    }
    if (auto r = writer->commit(); !r) fail(r.error().message());
  }
  auto reader = quernix::IndexReaderBuilder(*index).reload_policy(quernix::ReloadPolicy::Manual).build();
  if (!reader) fail(reader.error().message());
  const quernix::Searcher searcher = reader->searcher();
  std::fprintf(stderr, "quernix: %zu segments\n", searcher.segment_readers().size());

  // Xapian on the same analysed terms; document frequencies for picking the query words.
  auto analyzer = index->tokenizers().get("en_stem");
  if (!analyzer) fail("no en_stem analyser");
  std::map<std::string, size_t> df;
  {
    Xapian::WritableDatabase db(xapian_dir.string(), Xapian::DB_CREATE_OR_OVERWRITE);
    for (const auto& d : docs) {
      Xapian::Document doc;
      const auto terms = analyse(*analyzer, d);
      for (size_t p = 0; p < terms.size(); ++p) {
        if (terms[p].size() <= 200) doc.add_posting(terms[p], static_cast<Xapian::termpos>(p + 1));
      }
      for (const auto& t : std::set<std::string>(terms.begin(), terms.end())) ++df[t];
      db.add_document(doc);
    }
    db.commit();
  }
  Xapian::Database xdb(xapian_dir.string());

  // FTS5 with its porter tokenizer, in memory.
  sqlite3* sql = nullptr;
  if (sqlite3_open(":memory:", &sql) != SQLITE_OK) fail("sqlite open");
  sqlite3_exec(sql, "CREATE VIRTUAL TABLE docs USING fts5(body, tokenize='porter')", nullptr, nullptr, nullptr);
  sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(sql, "INSERT INTO docs(body) VALUES (?)", -1, &insert, nullptr);
  for (const auto& d : docs) {
    sqlite3_bind_text(insert, 1, d.data(), static_cast<int>(d.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) fail(sqlite3_errmsg(sql));
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(sql, "SELECT rowid FROM docs WHERE docs MATCH ? ORDER BY rank LIMIT 10", -1, &select,
                     nullptr);

  // Query words: words of the text, alphabetic and unchanged by the stemmer, so FTS5 gets the
  // same word.
  std::set<std::string> surface;
  for (const auto& d : docs) {
    std::string w;
    for (char c : d + " ") {
      if (c >= 'a' && c <= 'z') {
        w += c;
      } else {
        if (!w.empty()) surface.insert(w);
        w.clear();
      }
    }
  }
  std::vector<std::string> common, rare;
  const size_t n = docs.size();
  for (const auto& [t, f] : df) {
    if (t.size() < 4 || !surface.contains(t)) continue;
    if (analyse(*analyzer, t) != std::vector<std::string>{t}) continue;
    if (f * 5 >= n && f * 5 <= 3 * n) common.push_back(t);
    if (f >= 5 && f <= 20) rare.push_back(t);
  }
  auto spread = [](std::vector<std::string> v, size_t k) {
    std::vector<std::string> out;
    for (size_t i = 0; i < k && !v.empty(); ++i) out.push_back(v[(i * 7919) % v.size()]);
    return out;
  };
  const auto cw = spread(common, 2 * per_class), rw = spread(rare, per_class);
  std::map<std::string, std::vector<Query>> classes;
  for (size_t i = 0; i < per_class && i < cw.size(); ++i) classes["1 common term"].push_back({cw[i], ""});
  for (const auto& w : rw) classes["2 rare term"].push_back({w, ""});
  for (size_t i = 0; i + per_class < cw.size(); ++i) {
    classes["3 two-term AND"].push_back({cw[i], cw[i + per_class]});
    classes["4 two-term OR"].push_back({cw[i], cw[i + per_class]});
  }
  // Phrases: runs of 2 and 3 plain words in the documents, taken every so many documents.
  auto plain = [&](const std::string& t) {
    return t.size() >= 3 && surface.contains(t) && analyse(*analyzer, t) == std::vector<std::string>{t};
  };
  for (size_t len : {2u, 3u}) {
    auto& list = classes[len == 2 ? "5 phrase, 2 words" : "6 phrase, 3 words"];
    for (size_t d = 0; d < docs.size() && list.size() < per_class; d += docs.size() / (4 * per_class) + 1) {
      const auto terms = analyse(*analyzer, docs[d]);
      for (size_t p = terms.size() / 2; p + len <= terms.size(); ++p) {
        const std::vector<std::string> run(terms.begin() + static_cast<long>(p),
                                           terms.begin() + static_cast<long>(p + len));
        if (std::all_of(run.begin(), run.end(), plain) && df[run[0]] * 50 >= n) {
          list.push_back({"", "", run});
          break;
        }
      }
    }
  }
  for (size_t i = 0; i < per_class && i < cw.size(); ++i) {
    classes["7 prefix"].push_back({cw[i].substr(0, 4), ""});
    std::string one = cw[i], two = cw[i];
    one[one.size() / 2] = one[one.size() / 2] == 'q' ? 'x' : 'q';
    two[0] = two[0] == 'q' ? 'x' : 'q';
    two[two.size() - 1] = two[two.size() - 1] == 'z' ? 'x' : 'z';
    classes["8 fuzzy, d 1"].push_back({one, ""});
    classes["9 fuzzy, d 2"].push_back({two, ""});
  }

  auto top10 = quernix::TopDocs::with_limit(10).value();
  auto term = [&](const std::string& w) {
    return std::make_unique<quernix::TermQuery>(quernix::Term::from_field_text(body, w),
                                                quernix::RecordOption::Freq);
  };
  std::vector<Engine> engines;
  engines.push_back({"quernix", [&](const std::string& cls, const Query& q) -> size_t {
                       std::unique_ptr<quernix::Query> query;
                       const auto text_term = [&](const std::string& w) {
                         return quernix::Term::from_field_text(body, w);
                       };
                       if (!q.words.empty()) {
                         std::vector<quernix::Term> terms;
                         for (const auto& w : q.words) terms.push_back(text_term(w));
                         query = std::make_unique<quernix::PhraseQuery>(quernix::PhraseQuery::make(std::move(terms)));
                       } else if (cls.ends_with("prefix")) {
                         query = std::make_unique<quernix::PhrasePrefixQuery>(
                             quernix::PhrasePrefixQuery::make({text_term(q.a)}));
                       } else if (cls.find("fuzzy") != std::string::npos) {
                         query = std::make_unique<quernix::FuzzyTermQuery>(
                             text_term(q.a), cls.ends_with("1") ? 1 : 2, true);
                       } else if (q.b.empty()) {
                         query = term(q.a);
                       } else {
                         const auto occur = cls.ends_with("AND") ? quernix::Occur::Must : quernix::Occur::Should;
                         std::vector<quernix::BooleanQuery::Clause> clauses;
                         clauses.emplace_back(occur, term(q.a));
                         clauses.emplace_back(occur, term(q.b));
                         query = std::make_unique<quernix::BooleanQuery>(std::move(clauses));
                       }
                       auto hits = searcher.search(*query, top10);
                       if (!hits) fail(hits.error().message());
                       return hits->size();
                     }});
  // As a user's query runs: the text through the query parser (the field's stemming analyser
  // included), then the search. Prefix and fuzzy words have no form in the text here.
  quernix::QueryParser parser(index->schema(), {body}, index->tokenizers());
  engines.push_back({"quernix+parse", [&](const std::string& cls, const Query& q) -> size_t {
                       std::string text;
                       if (!q.words.empty()) {
                         text = "\"";
                         for (const auto& w : q.words) text += (text.size() > 1 ? " " : "") + w;
                         text += "\"";
                       } else if (cls.ends_with("prefix") || cls.find("fuzzy") != std::string::npos) {
                         return kUnsupported;
                       } else if (q.b.empty()) {
                         text = q.a;
                       } else {
                         text = cls.ends_with("AND") ? "+" + q.a + " +" + q.b : q.a + " " + q.b;
                       }
                       auto query = parser.parse_query(text);
                       if (!query) fail("parse '" + text + "': " + query.error().message());
                       auto hits = searcher.search(**query, top10);
                       if (!hits) fail(hits.error().message());
                       return hits->size();
                     }});
  engines.push_back({"xapian", [&](const std::string& cls, const Query& q) -> size_t {
                       Xapian::Enquire enquire(xdb);
                       if (!q.words.empty()) {
                         enquire.set_query(Xapian::Query(Xapian::Query::OP_PHRASE, q.words.begin(), q.words.end()));
                       } else if (cls.ends_with("prefix")) {
                         enquire.set_query(Xapian::Query(Xapian::Query::OP_WILDCARD, q.a));
                       } else if (cls.find("fuzzy") != std::string::npos) {
                         return kUnsupported;
                       } else if (q.b.empty()) {
                         enquire.set_query(Xapian::Query(q.a));
                       } else {
                         const auto op = cls.ends_with("AND") ? Xapian::Query::OP_AND : Xapian::Query::OP_OR;
                         enquire.set_query(Xapian::Query(op, Xapian::Query(q.a), Xapian::Query(q.b)));
                       }
                       return enquire.get_mset(0, 10).size();
                     }});
  engines.push_back({"sqlite-fts5", [&](const std::string& cls, const Query& q) -> size_t {
                       if (cls.find("fuzzy") != std::string::npos) return kUnsupported;
                       std::string match =
                           q.b.empty() ? q.a : q.a + (cls.ends_with("AND") ? " AND " : " OR ") + q.b;
                       if (!q.words.empty()) {
                         match = "\"";
                         for (const auto& w : q.words) match += (match.size() > 1 ? " " : "") + w;
                         match += "\"";
                       }
                       if (cls.ends_with("prefix")) match = q.a + "*";
                       sqlite3_bind_text(select, 1, match.data(), static_cast<int>(match.size()), SQLITE_TRANSIENT);
                       size_t rows = 0;
                       while (sqlite3_step(select) == SQLITE_ROW) ++rows;
                       sqlite3_reset(select);
                       return rows;
                     }});

  std::printf("%-16s", "class");
  for (const auto& e : engines) std::printf(" %14s", (e.name + " us").c_str());
  std::printf("   queries\n");
  for (const auto& [cls, queries] : classes) {
    if (cls.find(only_class) == std::string::npos) continue;
    std::printf("%-16s", cls.c_str() + 2);
    for (const auto& e : engines) {
      std::vector<double> times;
      if (!queries.empty() && e.run(cls, queries.front()) == kUnsupported) {
        std::printf(" %14s", "-");
        continue;
      }
      for (const auto& q : queries) {
        for (int w = 0; w < 3; ++w) e.run(cls, q);
        for (int r = 0; r < runs; ++r) {
          const auto start = Clock::now();
          e.run(cls, q);
          times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
      }
      std::printf(" %14.1f", median(times));
    }
    std::string shown;
    for (const auto& q : queries) {
      std::string text = q.a + (q.b.empty() ? "" : "+" + q.b);
      for (const auto& w : q.words) text += (text.empty() ? "" : " ") + w;
      shown += (shown.empty() ? "" : ", ") + text;
    }
    std::printf("   %s\n", shown.c_str());
  }
  sqlite3_finalize(select);
  sqlite3_close(sql);
  return 0;
}
