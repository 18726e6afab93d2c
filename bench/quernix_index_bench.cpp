// Bulk indexing of the linux-doc corpus (every .txt and .rst file of Debian's linux-doc-6.1,
// one document each: its first non-empty line as title, the whole text as body, English
// stemming) by the search engine beside Xapian and SQLite FTS5 (porter tokenizer), in the same
// run: throughput in MB/s of text and the index size on disk. Each engine indexes into a fresh
// folder and commits once; the median of the runs is reported.
//
//   bench_quernix_index [--runs N] [--corpus DIR] [--engines quernix,xapian,sqlite-fts5]

#include <sqlite3.h>
#include <xapian.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "linux_doc_corpus.h"
#include "quernix/index/index.h"
#include "quernix/indexer/index_writer.h"

namespace {

namespace fs = std::filesystem;

struct Doc {
  std::string title;
  std::string body;
};

// Each title is a copy of a line that also stays in the body, so its words are indexed in both
// fields.
std::vector<Doc> load_corpus(const fs::path& root) {
  std::vector<Doc> docs;
  for (std::string& text : bench::load_linux_doc_texts(root)) {
    Doc d;
    d.body = std::move(text);
    std::istringstream lines(d.body);
    std::string line;
    while (std::getline(lines, line)) {
      // Passes over blank lines and heading rules. For "=====" followed by "Memory model", the
      // first line holds only characters of the set and is skipped, and the second becomes the
      // title. \r is in the set so that a blank CRLF line counts as blank. A text with no such
      // line keeps an empty title.
      if (line.find_first_not_of(" \t\r=-*#") != std::string::npos) {
        d.title = line;
        break;
      }
    }
    docs.push_back(std::move(d));
  }
  return docs;
}

// Adds up file lengths, not the disk blocks allocated for them.
uint64_t folder_size(const fs::path& dir) {
  uint64_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) n += e.file_size();
  }
  return n;
}

struct Outcome {
  double seconds;
  uint64_t bytes_on_disk;
  // The engine functions leave this at 0; main fills it in from readings taken around the call.
  double cpu_seconds = 0;  // user + system time of all threads
};

// The process total so far, so only the difference of two readings means anything. Seconds and
// microseconds are summed separately: 2.3 s user and 0.9 s system give 2 + 1,200,000 / 1e6 = 3.2.
double cpu_seconds_now() {
  rusage u;
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Outcome index_quernix(const std::vector<Doc>& docs, const fs::path& dir) {
  using namespace quernix;
  SchemaBuilder b;
  const TextOptions text{TextFieldIndexing{RecordOption::Position, true, "en_stem"}, true, {}, false};
  const Field title = b.add_field({"title", FieldType::str(text)});
  const Field body = b.add_field({"body", FieldType::str(text)});
  IndexBuilder builder;
  builder.schema(std::move(b).build());
  // The schema is ready before the clock starts; creating the index is timed, as opening the
  // database is for the other two engines.
  auto start = std::chrono::steady_clock::now();
  auto index = Index::create_at_path(builder, dir);
  if (!index) throw std::runtime_error(index.error().message());
  {
    // The inner scope destroys the writer before the clock is read, so its shutdown is part of the
    // measured time.
    auto writer = index->writer();
    if (!writer) throw std::runtime_error(writer.error().message());
    for (const auto& d : docs) {
      Document doc;
      doc.add(title, OwnedValue::str(d.title));
      doc.add(body, OwnedValue::str(d.body));
      if (auto r = writer->add_document(std::move(doc)); !r)
        throw std::runtime_error(r.error().message());
    }
    if (auto r = writer->commit(); !r) throw std::runtime_error(r.error().message());
  }
  // Goes to stderr to keep the result table on stdout intact.
  if (auto meta = index->load_metas()) std::fprintf(stderr, "quernix: %zu segments\n", meta->segments.size());
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {took.count(), folder_size(dir)};
}

Outcome index_xapian(const std::vector<Doc>& docs, const fs::path& dir) {
  auto start = std::chrono::steady_clock::now();
  {
    Xapian::WritableDatabase db(dir.string(), Xapian::DB_CREATE_OR_OVERWRITE);
    Xapian::TermGenerator gen;
    gen.set_stemmer(Xapian::Stem("english"));
    for (const auto& d : docs) {
      Xapian::Document doc;
      gen.set_document(doc);
      // The "S" prefix keeps title terms apart from the unprefixed body terms, like the separate
      // title field of the other engines.
      gen.index_text(d.title, 1, "S");
      gen.index_text(d.body);
      // Stores the text itself beside the terms, so the size on disk includes it, as it does for
      // the FTS5 table, which keeps its column contents.
      doc.set_data(d.title + "\n" + d.body);
      db.add_document(doc);
    }
    // An explicit commit throws on failure, whereas one left to the destructor would lose the
    // error.
    db.commit();
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {took.count(), folder_size(dir)};
}

void sqlite_exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "sqlite error";
    // The message was allocated by SQLite and must be released with its own function, after the
    // copy into msg is made.
    sqlite3_free(err);
    throw std::runtime_error(msg);
  }
}

Outcome index_fts5(const std::vector<Doc>& docs, const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path file = dir / "fts.db";
  auto start = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
  // Makes the commit wait until the data is synced to disk.
  sqlite_exec(db, "PRAGMA synchronous=FULL");
  sqlite_exec(db, "CREATE VIRTUAL TABLE docs USING fts5(title, body, tokenize='porter')");
  // One transaction spans all the inserts; without it each row would be committed, and synced, on
  // its own.
  sqlite_exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO docs(title, body) VALUES (?, ?)", -1, &insert, nullptr);
  for (const auto& d : docs) {
    // SQLITE_STATIC tells SQLite not to copy the text, so docs must stay unchanged while the
    // statement uses it.
    sqlite3_bind_text(insert, 1, d.title.data(), static_cast<int>(d.title.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, d.body.data(), static_cast<int>(d.body.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  // sqlite3_close refuses to close a connection that still has an unfinalized statement.
  sqlite3_finalize(insert);
  sqlite_exec(db, "COMMIT");
  sqlite3_close(db);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {took.count(), folder_size(dir)};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::string selected = "quernix,xapian,sqlite-fts5";
  fs::path corpus = "/usr/share/doc/linux-doc-6.1/Documentation";
  // Arguments are read as flag and value pairs; a last flag with no value is ignored, and so is an
  // unknown flag with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    // atoi gives 0 for text that is no number, and the clamp turns that into 1. At least one run
    // is needed for the median below to exist.
    if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--corpus") corpus = argv[i + 1];
    if (flag == "--engines") {
      selected.assign(1, ',');
      selected.append(argv[i + 1]).push_back(',');
    }
  }
  if (!fs::is_directory(corpus)) {
    std::fprintf(stderr, "corpus %s missing: install linux-doc (scripts/install-deps --bench)\n",
                 corpus.c_str());
    return 2;
  }
  // The corpus is loaded once, before any engine starts, so reading it is in no engine's time.
  const std::vector<Doc> docs = load_corpus(corpus);
  uint64_t text_bytes = 0;
  for (const auto& d : docs) text_bytes += d.title.size() + d.body.size();
  std::printf("corpus: %zu documents, %.1f MB of text, %d runs each\n", docs.size(),
              static_cast<double>(text_bytes) / 1e6, runs);

  // The process id keeps simultaneous runs of the benchmark out of each other's folders.
  const fs::path scratch = fs::temp_directory_path() / ("quernix-index-bench-" + std::to_string(::getpid()));
  struct Engine {
    const char* name;
    std::function<Outcome(const std::vector<Doc>&, const fs::path&)> run;
  };
  const Engine engines[] = {{"quernix", index_quernix}, {"xapian", index_xapian}, {"sqlite-fts5", index_fts5}};
  // Wall-clock throughput depends on how many processors are free; the CPU time shows the work.
  std::printf("%-12s %10s %10s %12s %14s\n", "engine", "seconds", "MB/s", "index MB", "MB/CPU-second");
  for (const auto& engine : engines) {
    if (selected.find(engine.name) == std::string::npos) continue;
    std::vector<Outcome> outcomes;
    for (int r = 0; r < runs; ++r) {
      const fs::path dir = scratch / (std::string(engine.name) + std::to_string(r));
      fs::create_directories(dir);
      // These readings enclose the whole call, so the CPU figure also covers setup and the folder
      // size scan, which the engine's own clock leaves out.
      const double cpu_before = cpu_seconds_now();
      outcomes.push_back(engine.run(docs, dir));
      outcomes.back().cpu_seconds = cpu_seconds_now() - cpu_before;
      fs::remove_all(dir);
    }
    std::sort(outcomes.begin(), outcomes.end(),
              [](const Outcome& a, const Outcome& b) { return a.seconds < b.seconds; });
    // With 3 runs this is index 1, the middle one; with 4 it is index 2, the slower of the middle
    // pair. Size and CPU time come from this same run and are not medians of their own.
    const Outcome& median = outcomes[outcomes.size() / 2];
    // MB means 1e6 bytes: 50,000,000 bytes of text in 4 s print as 12.50 MB/s.
    std::printf("%-12s %10.2f %10.2f %12.2f %14.2f\n", engine.name, median.seconds,
                static_cast<double>(text_bytes) / 1e6 / median.seconds,
                static_cast<double>(median.bytes_on_disk) / 1e6,
                static_cast<double>(text_bytes) / 1e6 / median.cpu_seconds);
  }
  fs::remove_all(scratch);
  return 0;
}
