// Merging: time per MB of the merged segments' files, for eight segments of growing size; and
// the vault's write pattern, one page edit per fresh writer (open, delete, add, commit, drop),
// with the segment count and index size it leaves, beside SQLite FTS5 doing the same number of
// single-row replacements in autocommit.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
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
    for (int i = 0; i < edits; ++i) {
      auto writer = IndexWriter::open(index, {1, kWriterMemoryBudget});
      if (!writer) {
        state.SkipWithError("writer did not open");
        return;
      }
      const std::string id = "p" + std::to_string(i % kPages);
      writer->delete_term(Term::from_field_text(0, id));
      (void)writer->add_document(page(id, page_text(rng)));
      if (!writer->commit()) {
        state.SkipWithError("commit failed");
        return;
      }
    }
    state.counters["segments"] = static_cast<double>(index.searchable_segment_metas()->size());
    state.counters["index_MB"] = static_cast<double>(folder_bytes(folder.path())) / 1e6;
  }
  state.counters["ms_per_edit"] =
      benchmark::Counter(static_cast<double>(edits) * state.iterations() / 1000.0, benchmark::Counter::kIsRate |
                                                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_FreshWriterEdits)->Arg(10'000)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Fts5Edits(benchmark::State& state) {
  const int edits = static_cast<int>(state.range(0));
  for (auto _ : state) {
    testing::TempFolder folder;
    sqlite3* db = nullptr;
    sqlite3_open((folder.path() / "fts.db").c_str(), &db);
    sqlite3_exec(db, "CREATE VIRTUAL TABLE pages USING fts5(body)", nullptr, nullptr, nullptr);
    sqlite3_stmt* replace = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO pages(rowid, body) VALUES (?, ?)", -1, &replace, nullptr);
    std::mt19937 rng(2);
    for (int i = 0; i < edits; ++i) {
      const std::string body = page_text(rng);
      sqlite3_bind_int(replace, 1, i % kPages + 1);
      sqlite3_bind_text(replace, 2, body.c_str(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(replace) != SQLITE_DONE) state.SkipWithError("sqlite step failed");
      sqlite3_reset(replace);
    }
    sqlite3_finalize(replace);
    sqlite3_close(db);
    state.counters["index_MB"] = static_cast<double>(folder_bytes(folder.path())) / 1e6;
  }
  state.counters["ms_per_edit"] =
      benchmark::Counter(static_cast<double>(edits) * state.iterations() / 1000.0, benchmark::Counter::kIsRate |
                                                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_Fts5Edits)->Arg(10'000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
