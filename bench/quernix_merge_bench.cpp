// Merging: time per MB of the merged segments' files, for eight segments of growing size; and
// the vault's write pattern, one page edit per fresh writer (open, delete, add, commit, drop),
// with the segment count and index size it leaves, beside SQLite FTS5 doing the same number of
// single-row replacements in autocommit, in WAL mode with synchronous=FULL (every commit synced,
// as the engine's commit syncs its files), over the same two fields.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <time.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "quernix/directory/test_support.h"
#include "quernix/index/segment.h"
#include "quernix/indexer/index_writer.h"
#include "quernix/indexer/index_writer_config.h"
#include "quernix/indexer/merger.h"
#include "quernix/indexer/segment_writer.h"

using namespace quernix;
namespace fs = std::filesystem;

namespace {

constexpr int kPages = 100;  // edits cycle over this many pages

Schema page_schema() {
  SchemaBuilder b;
  b.add_field({"id", FieldType::str({TextFieldIndexing{RecordOption::Basic, false, "raw"}, true, {}, false})});
  b.add_field({"body", FieldType::str({TextFieldIndexing{RecordOption::Position, true, "default"}, true, {}, false})});
  return std::move(b).build();
}

std::string page_text(std::mt19937& rng) {
  static const char* words[] = {"note", "secret", "vault", "meeting", "plan", "git", "draft", "page",
                                "linux", "search", "index", "merge", "token", "field", "query", "budget"};
  std::string text;
  for (int w = 0; w < 120; ++w) text += std::string(words[rng() % 16]) + std::to_string(rng() % 50) + " ";
  return text;
}

Document page(const std::string& id, std::string body) {
  Document d;
  d.add(0, OwnedValue::str(id));
  d.add(1, OwnedValue::str(std::move(body)));
  return d;
}

std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

double ms(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// CPU time of every thread of the process: the writer's work happens on its worker, updater and
// merge threads.
double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

uint64_t folder_bytes(const fs::path& p) {
  uint64_t n = 0;
  for (const auto& e : fs::directory_iterator(p)) n += e.is_regular_file() ? e.file_size() : 0;
  return n;
}

void BM_MergeEightSegments(benchmark::State& state) {
  const auto docs_per_segment = static_cast<size_t>(state.range(0));
  testing::TempFolder folder;
  IndexBuilder builder;
  builder.schema(page_schema());
  Index index = *Index::create_at_path(builder, folder.path());
  std::mt19937 rng(1);
  std::vector<Segment> segments;
  for (int s = 0; s < 8; ++s) {
    Segment segment = index.new_segment();
    auto writer = *SegmentWriter::for_segment(16'666'666, segment);
    for (size_t d = 0; d < docs_per_segment; ++d) {
      (void)writer.add_document(page("p" + std::to_string(d), page_text(rng)), 1);
    }
    (void)std::move(writer).finalize();
    segments.push_back(std::move(segment).with_max_doc(static_cast<uint32_t>(docs_per_segment)));
  }
  const uint64_t source_bytes = folder_bytes(folder.path());
  for (auto _ : state) {
    std::vector<SegmentReader> readers;
    for (const auto& s : segments) readers.push_back(*SegmentReader::open(s));
    auto merger = *SegmentMerger::open(index.schema(), index.settings(), std::move(readers));
    Segment merged = index.new_segment();
    auto written = merger.write(*SegmentSerializer::for_segment(merged, true));
    if (!written) state.SkipWithError("merge failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(source_bytes * state.iterations()));
  state.counters["source_MB"] = static_cast<double>(source_bytes) / 1e6;
}
BENCHMARK(BM_MergeEightSegments)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_FreshWriterEdits(benchmark::State& state) {
  const int edits = static_cast<int>(state.range(0));
  for (auto _ : state) {
    testing::TempFolder folder;
    IndexBuilder builder;
    builder.schema(page_schema());
    Index index = *Index::create_at_path(builder, folder.path());
    std::mt19937 rng(2);
    // Where an edit's time goes: opening the writer, queueing the delete and the document, the
    // commit (segment written and synced, deletes applied, meta.json saved) and dropping the
    // writer (running merges landing, threads joined). CPU time is the whole process's.
    double t_open = 0, t_add = 0, t_commit = 0, t_drop = 0;
    const double cpu_start = process_cpu_ms();
    const auto loop_start = now();
    for (int i = 0; i < edits; ++i) {
      const auto t0 = now();
      std::optional<Result<IndexWriter>> opened(IndexWriter::open(index, {1, kWriterMemoryBudget}));
      auto& writer = *opened;
      const auto t1 = now();
      t_open += ms(t0, t1);
      if (!writer) {
        state.SkipWithError("writer did not open");
        return;
      }
      const std::string id = "p" + std::to_string(i % kPages);
      writer->delete_term(Term::from_field_text(0, id));
      (void)writer->add_document(page(id, page_text(rng)));
      const auto t2 = now();
      t_add += ms(t1, t2);
      if (!writer->commit()) {
        state.SkipWithError("commit failed");
        return;
      }
      const auto t3 = now();
      t_commit += ms(t2, t3);
      opened.reset();
      t_drop += ms(t3, now());
    }
    state.counters["ms_per_edit"] = ms(loop_start, now()) / edits;
    state.counters["cpu_ms_per_edit"] = (process_cpu_ms() - cpu_start) / edits;
    state.counters["open_ms"] = t_open / edits;
    state.counters["add_ms"] = t_add / edits;
    state.counters["commit_ms"] = t_commit / edits;
    state.counters["drop_ms"] = t_drop / edits;
    state.counters["segments"] = static_cast<double>(index.searchable_segment_metas()->size());
    state.counters["index_MB"] = static_cast<double>(folder_bytes(folder.path())) / 1e6;
  }
}
BENCHMARK(BM_FreshWriterEdits)->Arg(300)->Arg(10'000)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Fts5Edits(benchmark::State& state) {
  const int edits = static_cast<int>(state.range(0));
  for (auto _ : state) {
    testing::TempFolder folder;
    sqlite3* db = nullptr;
    sqlite3_open((folder.path() / "fts.db").c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE VIRTUAL TABLE pages USING fts5(id, body)", nullptr, nullptr, nullptr);
    sqlite3_stmt* replace = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO pages(rowid, id, body) VALUES (?, ?, ?)", -1, &replace, nullptr);
    std::mt19937 rng(2);
    const double cpu_start = process_cpu_ms();
    const auto loop_start = now();
    for (int i = 0; i < edits; ++i) {
      const std::string body = page_text(rng);
      const std::string id = "p" + std::to_string(i % kPages);
      sqlite3_bind_int(replace, 1, i % kPages + 1);
      sqlite3_bind_text(replace, 2, id.c_str(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(replace, 3, body.c_str(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(replace) != SQLITE_DONE) state.SkipWithError("sqlite step failed");
      sqlite3_reset(replace);
    }
    state.counters["ms_per_edit"] = ms(loop_start, now()) / edits;
    state.counters["cpu_ms_per_edit"] = (process_cpu_ms() - cpu_start) / edits;
    sqlite3_finalize(replace);
    sqlite3_close(db);
    state.counters["index_MB"] = static_cast<double>(folder_bytes(folder.path())) / 1e6;
  }
}
BENCHMARK(BM_Fts5Edits)->Arg(300)->Arg(10'000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
