// The vault search on two vaults, beside SQLite FTS5 doing the same work in the same run:
//   - a generated vault of 10,000 pages (bench/generated_pages.h), read through the page store;
//   - the linux-doc corpus imported as pages: each .txt/.rst file a page, titled by its file
//     name, its folder the file's folder, its text the body.
// For each vault it measures:
//   - search latency through run_search as the vault searches (under the index's lock, after
//     the look at its files; median and 99th percentile per class of term, AND and phrase
//     queries), warm, on the freshly rebuilt index and again after the page updates;
//   - the full rebuild of the index from the pages' search documents;
//   - one changed page re-indexed and committed, as a page save does (median, 99th percentile);
//   - a batch of 100 changed pages through batch_index_pages (one writer, one commit), as an
//     import or sync writes them, beside FTS5 replacing the same 100 rows in one transaction.
//
// run_search reads the last word of what is typed as a prefix unless the query is a quoted
// phrase, so FTS5 gets the same: its last word starred. FTS5 holds the same eight fields
// (page_id, folder and path unindexed), ranks with bm25 under run_search's field boosts (title
// 3, tags and secret labels 2, content 1), tokenizes with porter and returns the same
// columns with a snippet. Its database is a file beside the engine's index in WAL mode with
// synchronous=FULL: every commit is synced to disk, as the engine's commit syncs its files.
//
//   bench_vault_search [--runs N] [--updates N] [--batches N] [--limit N] [--pages N] [--corpus DIR]
//                      [--only generated|linux-doc]

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/search/indexing.h"
#include "app/search/run_search.h"
#include "app/search/search_doc.h"
#include "app/search/search_engine.h"
#include "app/search/search_state.h"
#include "app/pages/listing.h"
#include "app/pages/page_files.h"
#include "bench/generated_pages.h"
#include "bench/linux_doc_corpus.h"
#include "bench/sqlite_db.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using sorvel::SearchDoc;

struct Options {
  int runs = 200;
  int updates = 200;
  int batches = 20;  // of 100 pages each
  std::size_t limit = 40;  // the interface's page of hits
  int pages = 10'000;
  fs::path corpus = "/usr/share/doc/linux-doc-6.1/Documentation";
  std::string only;
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Stats {
  double median = 0, p99 = 0;
};

Stats stats(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const auto at = [&](double q) {
    const auto i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size()))) - 1;
    return v[std::min(i, v.size() - 1)];
  };
  return {at(0.5), at(0.99)};
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

struct Query {
  std::string cls;    // "term", "AND", "phrase"
  std::string typed;  // what the user types into the search box
};

// The FTS5 form of a typed query: a quoted phrase as it is, otherwise every word quoted, joined
// with AND, the last one a prefix.
std::string fts_match(const std::string& typed) {
  if (typed.size() >= 2 && typed.front() == '"' && typed.back() == '"') return typed;
  std::string out;
  std::size_t i = 0;
  while (i < typed.size()) {
    while (i < typed.size() && typed[i] == ' ') ++i;
    std::size_t j = typed.find(' ', i);
    if (j == std::string::npos) j = typed.size();
    if (j > i) out += (out.empty() ? "\"" : " AND \"") + typed.substr(i, j - i) + "\"";
    i = j;
  }
  return out + " *";
}

// ---- the engine ----------------------------------------------------------------------------

struct Ours {
  sorvel::SearchState state;  // holds the engine, as the vault does
  sorvel::SearchEngine& engine;
  std::size_t limit;

  // With the vault's folder named, each search looks at the index's files first, as the vault's
  // searches do.
  Ours(sorvel::SearchEngine e, std::size_t lim, const fs::path& vault)
      : engine(hold(state, std::move(e), vault)), limit(lim) {}
  static sorvel::SearchEngine& hold(sorvel::SearchState& s, sorvel::SearchEngine e, const fs::path& vault) {
    s.engine = std::make_unique<sorvel::SearchEngine>(std::move(e));
    s.engine->vault_root = vault;
    return *s.engine;
  }

  // As the vault searches: under the index's lock, through use_search_engine.
  std::size_t search(const Query& q) {
    std::size_t found = 0;
    auto r = sorvel::use_search_engine(state, [&](const sorvel::SearchEngine& e) -> sorvel::SearchResult<void> {
      auto hits = sorvel::run_search(e, q.typed, sorvel::SearchScope::all(), limit);
      if (!hits) return std::unexpected(hits.error());
      found = hits->size();
      return {};
    });
    if (!r) fail("run_search '" + q.typed + "': " + r.error().message());
    return found;
  }
  std::size_t segments() const { return engine.reader.searcher().segment_readers().size(); }
};

// ---- SQLite FTS5 ---------------------------------------------------------------------------

struct Fts : sorvel::bench::SqliteDb {
  sqlite3_stmt* select = nullptr;
  sqlite3_stmt* update = nullptr;
  std::size_t limit;

  Fts(const fs::path& file, std::size_t lim) : SqliteDb(file), limit(lim) {
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
  }
  ~Fts() { finalize(); }

  void finalize() {
    sqlite3_finalize(select);
    sqlite3_finalize(update);
    select = update = nullptr;
  }

  // Row i + 1 is docs[i].
  void rebuild(const std::vector<SearchDoc>& docs) {
    finalize();
    exec("BEGIN");
    exec("DROP TABLE IF EXISTS pages");
    exec("CREATE VIRTUAL TABLE pages USING fts5(page_id UNINDEXED, title, content, tags, secret_labels, "
         "folder UNINDEXED, path UNINDEXED, has_secrets UNINDEXED, tokenize='porter')");
    exec("INSERT INTO pages(pages, rank) VALUES('rank', 'bm25(0, 3.0, 1.0, 2.0, 2.0, 0, 0, 0)')");
    sqlite3_stmt* insert = prepare("INSERT INTO pages(rowid, page_id, title, content, tags, secret_labels, "
                                   "folder, path, has_secrets) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (std::size_t i = 0; i < docs.size(); ++i) {
      const SearchDoc& d = docs[i];
      sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i + 1));
      bind(insert, 2, d.page_id);
      bind(insert, 3, d.title);
      bind(insert, 4, d.content);
      bind(insert, 5, d.tags);
      bind(insert, 6, d.secret_labels);
      bind(insert, 7, d.folder);
      bind(insert, 8, d.path);
      sqlite3_bind_int(insert, 9, d.has_secrets ? 1 : 0);
      if (sqlite3_step(insert) != SQLITE_DONE) fail(sqlite3_errmsg(db));
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec("COMMIT");
    select = prepare("SELECT page_id, title, snippet(pages, 2, '', '', '...', 40), folder, path, rank "
                     "FROM pages WHERE pages MATCH ? ORDER BY rank LIMIT ?");
    update = prepare("UPDATE pages SET title = ?, content = ?, tags = ?, secret_labels = ? WHERE rowid = ?");
  }

  std::size_t search(const Query& q) {
    const std::string match = fts_match(q.typed);
    bind(select, 1, match);
    sqlite3_bind_int64(select, 2, static_cast<sqlite3_int64>(limit));
    std::size_t rows = 0;
    int rc;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
      // Copied out as the engine's hits are.
      std::string fields[5];
      for (int c = 0; c < 5; ++c) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select, c));
        fields[c] = text ? text : "";
      }
      ++rows;
    }
    if (rc != SQLITE_DONE) fail("fts5 '" + match + "': " + sqlite3_errmsg(db));
    sqlite3_reset(select);
    return rows;
  }

  // One statement outside a transaction: its own commit, synced.
  void save(std::size_t i, const SearchDoc& d) {
    bind(update, 1, d.title);
    bind(update, 2, d.content);
    bind(update, 3, d.tags);
    bind(update, 4, d.secret_labels);
    sqlite3_bind_int64(update, 5, static_cast<sqlite3_int64>(i + 1));
    if (sqlite3_step(update) != SQLITE_DONE) fail(sqlite3_errmsg(db));
    sqlite3_reset(update);
  }
};

// ---- one vault -----------------------------------------------------------------------------

struct Row {
  std::string what;
  Stats ours, fts;
  std::string note;
};

void print_rows(const std::vector<Row>& rows) {
  std::printf("  %-34s %11s %9s %11s %9s\n", "", "sorvel med", "p99", "fts5 med", "p99");
  for (const auto& r : rows)
    std::printf("  %-34s %11.3f %9.3f %11.3f %9.3f  %s\n", r.what.c_str(), r.ours.median, r.ours.p99,
                r.fts.median, r.fts.p99, r.note.c_str());
}

std::vector<Row> time_searches(const std::vector<Query>& queries, Ours& ours, Fts& fts, int runs,
                               const std::string& suffix, bool show_hits) {
  std::vector<Row> rows;
  for (const std::string cls : {"term", "AND", "phrase"}) {
    std::vector<double> a, b;
    std::string shown;
    for (const auto& q : queries) {
      if (q.cls != cls) continue;
      std::size_t ha = 0, hb = 0;
      for (int w = 0; w < 5; ++w) ha = ours.search(q), hb = fts.search(q);
      for (int r = 0; r < runs; ++r) {
        auto start = Clock::now();
        ours.search(q);
        a.push_back(ms_since(start));
        start = Clock::now();
        fts.search(q);
        b.push_back(ms_since(start));
      }
      if (show_hits) shown += fmt::format("{}{} ({}/{})", shown.empty() ? "" : ", ", q.typed, ha, hb);
    }
    rows.push_back({"search, " + cls + suffix + " ms", stats(a), stats(b), shown});
  }
  return rows;
}

// The batch's pages: the first 100 of the vault, each with a line added per batch.
void run_vault(const std::string& name, const std::vector<SearchDoc>& docs, std::vector<sorvel::Page> batch_pages,
               const std::vector<Query>& queries, const Options& opt, const fs::path& work, double read_ms) {
  std::size_t bytes = 0;
  for (const auto& d : docs) bytes += d.title.size() + d.content.size() + d.tags.size() + d.secret_labels.size();
  std::printf("\n%s: %zu pages, %.1f MB of text; load average %s\n", name.c_str(), docs.size(),
              static_cast<double>(bytes) / 1e6, load_average().c_str());

  auto engine = sorvel::open_search_engine(work / "index");
  if (!engine) fail(engine.error().message());
  Ours ours(std::move(*engine), opt.limit, work);
  Fts fts(work / "fts5.db", opt.limit);

  std::vector<Row> rows;
  std::vector<double> ra, rb;
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    if (auto r = sorvel::rebuild_index_from_pages(ours.engine, docs); !r) fail(r.error().message());
    ra.push_back(ms_since(start));
    start = Clock::now();
    fts.rebuild(docs);
    rb.push_back(ms_since(start));
  }
  const std::size_t rebuilt_segments = ours.segments();
  rows.push_back({"full rebuild ms (3 runs)", stats(ra), stats(rb),
                  fmt::format("{} segments after it", rebuilt_segments)});

  auto searches = time_searches(queries, ours, fts, opt.runs, "", true);
  rows.insert(rows.end(), searches.begin(), searches.end());

  // Saves spread over the vault: each changes a line of one page, which goes back to the index
  // with its commit.
  std::vector<double> ua, ub;
  for (int i = 0; i < opt.updates; ++i) {
    const std::size_t k = (static_cast<std::size_t>(i) * 7919) % docs.size();
    SearchDoc doc = docs[k];
    doc.content += fmt::format("\nEdited once more, revision {}.", i);
    auto start = Clock::now();
    if (auto r = sorvel::reindex_page(ours.engine, doc); !r) fail(r.error().message());
    ua.push_back(ms_since(start));
    start = Clock::now();
    fts.save(k, doc);
    ub.push_back(ms_since(start));
  }
  rows.push_back({fmt::format("page re-indexed + commit ms ({})", opt.updates), stats(ua), stats(ub),
                  fmt::format("{} segments after them", ours.segments())});

  // Rows 1 to 100 are the batch's pages in both.
  std::vector<double> ba, bb;
  for (int b = 0; b < opt.batches && !batch_pages.empty(); ++b) {
    for (auto& page : batch_pages) page.content += fmt::format("\nBatch edit {}.", b);
    auto start = Clock::now();
    sorvel::batch_index_pages(batch_pages, ours.state);
    ba.push_back(ms_since(start));
    start = Clock::now();
    fts.exec("BEGIN");
    for (std::size_t i = 0; i < batch_pages.size(); ++i) fts.save(i, sorvel::build_search_doc(batch_pages[i]));
    fts.exec("COMMIT");
    bb.push_back(ms_since(start));
  }
  rows.push_back({fmt::format("{}-page batch + commit ms ({})", batch_pages.size(), opt.batches), stats(ba),
                  stats(bb), fmt::format("{} segments after them", ours.segments())});

  auto after = time_searches(queries, ours, fts, opt.runs, " after saves", false);
  rows.insert(rows.end(), after.begin(), after.end());
  print_rows(rows);
  if (read_ms > 0) std::printf("  reading the pages into search documents: %.0f ms\n", read_ms);
}

// ---- the two vaults ------------------------------------------------------------------------

void generated_vault(const Options& opt, const fs::path& work) {
  const fs::path root = work / "vault";
  const std::vector<std::uint8_t> key(32, 7);
  sorvel::bench::write_generated_pages(root, opt.pages, key);
  const auto start = Clock::now();
  std::vector<SearchDoc> docs = sorvel::collect_search_docs(root);
  const double read_ms = ms_since(start);
  if (docs.size() != static_cast<std::size_t>(opt.pages)) fail("generated pages not all read");
  std::vector<sorvel::Page> batch_pages;
  for (const auto& summary : sorvel::walk_vault_pages(root)) {
    if (batch_pages.size() == 100) break;
    auto page = sorvel::read_page_file(root, summary.path);
    if (!page) fail("page " + summary.path + " not read");
    batch_pages.push_back(std::move(*page));
  }
  // Every page holds the same lines: "ordinary" and "longer" are in all of them, "login" (a
  // secret label) in a third, a page number in one or a few.
  const std::vector<Query> queries = {
      {"term", "ordinary"},         {"term", "login"},
      {"term", "4217"},             {"AND", "ordinary longer"},
      {"AND", "notes login"},       {"AND", "item 4217"},
      {"phrase", "\"ordinary text\""}, {"phrase", "\"few words\""},
      {"phrase", "\"item 4217 with\""},
  };
  run_vault(fmt::format("generated vault ({} pages)", opt.pages), docs, std::move(batch_pages), queries, opt,
            work / "generated", read_ms);
}

void linux_doc_vault(const Options& opt, const fs::path& work) {
  if (!fs::is_directory(opt.corpus)) fail("corpus missing: install linux-doc (scripts/install-deps)");
  std::vector<SearchDoc> docs;
  std::vector<sorvel::Page> batch_pages;
  int n = 0;
  for (auto& file : ::bench::load_linux_doc(opt.corpus)) {
    sorvel::Page page;
    fs::path rel = file.path;
    if (rel.extension() == ".gz") rel.replace_extension();
    page.meta.id = fmt::format("{:08x}-0000-4000-8000-000000000000", n++);
    page.meta.title = rel.stem().string();
    page.meta.folder = rel.parent_path().generic_string();
    page.path = (rel.parent_path() / (rel.stem().string() + ".md")).generic_string();
    page.content = std::move(file.text);
    docs.push_back(sorvel::build_search_doc(page));
    if (batch_pages.size() < 100) batch_pages.push_back(std::move(page));
  }
  const std::vector<Query> queries = {
      {"term", "interrupt"},         {"term", "scheduler"},        {"term", "mutex"},
      {"AND", "memory barrier"},     {"AND", "device driver"},     {"AND", "kernel module"},
      {"phrase", "\"page table\""},  {"phrase", "\"device tree\""}, {"phrase", "\"interrupt handler\""},
  };
  run_vault("linux-doc vault", docs, std::move(batch_pages), queries, opt, work / "linux-doc", 0);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--runs") opt.runs = std::atoi(argv[i + 1]);
    if (flag == "--updates") opt.updates = std::atoi(argv[i + 1]);
    if (flag == "--batches") opt.batches = std::atoi(argv[i + 1]);
    if (flag == "--limit") opt.limit = static_cast<std::size_t>(std::atoi(argv[i + 1]));
    if (flag == "--pages") opt.pages = std::atoi(argv[i + 1]);
    if (flag == "--corpus") opt.corpus = argv[i + 1];
    if (flag == "--only") opt.only = argv[i + 1];
  }
  std::string tmpl = (fs::temp_directory_path() / "sorvel-search-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp");
  const fs::path work = tmpl;
  std::printf("vault search, %zu hits per search, %d runs per query, %d saves; times in ms\n", opt.limit,
              opt.runs, opt.updates);
  if (opt.only.empty() || opt.only == "generated") generated_vault(opt, work);
  if (opt.only.empty() || opt.only == "linux-doc") linux_doc_vault(opt, work);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
