// Merging: time per MB of the merged segments' files, for eight segments of growing size; and
// the vault's write pattern, one page edit per fresh writer (open, delete, add, commit, drop),
// with the segment count and index size it leaves, beside SQLite FTS5 doing the same number of
// single-row replacements in autocommit, in WAL mode with synchronous=FULL (every commit synced,
// as the engine's commit syncs its files), over the same two fields. And the floor of one
// commit: the waits the commit's durability order makes in sequence, with plain system calls.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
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

// The least one edit's commit can wait for on this disk, whatever the engine's code costs: the
// same files, of the sizes one edit writes, created, written, synced and renamed in the order
// the commit keeps, with every sync that the order allows at the same time started together.
// The sequential waits, each counted in "waits":
//   1. ".managed.json" naming the new segment's files: temporary file written, data synced, renamed;
//   2. ".managed.json" naming the commit's deletes file, the same;
//   3. the segment's six files, the deletes file and meta.json's temporary file written, their
//      data syncs and the folder's sync started together and all waited for;
//   4. meta.json renamed over, the folder synced: the commit is acknowledged here ("ack_ms");
//   5. the garbage collection: the replaced deletes file unlinked, and the files of the segment
//      ten commits back (merges retire about one segment a commit, and the folder keeps the
//      engine's few segments), then the folder synced;
//   6. ".managed.json" rewritten without it (written, data synced, renamed).
// As the engine runs it, the collection comes before the commit returns ("ms_per_commit").
class SyncFloor {
 public:
  explicit SyncFloor(fs::path dir) : dir_(std::move(dir)) {
    if (::syscall(SYS_io_setup, 64, &ctx_) != 0) ctx_ = 0;
    folder_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~SyncFloor() {
    if (folder_ >= 0) ::close(folder_);
    if (ctx_ != 0) ::syscall(SYS_io_destroy, ctx_);
  }
  bool ready() const { return ctx_ != 0 && folder_ >= 0; }

  // The data syncs of `fds` run together; true once all succeeded.
  bool sync_together(const std::vector<int>& fds) {
    std::vector<iocb> cbs(fds.size());
    std::vector<iocb*> ptrs;
    for (size_t i = 0; i < fds.size(); ++i) {
      cbs[i].aio_fildes = static_cast<uint32_t>(fds[i]);
      cbs[i].aio_lio_opcode = IOCB_CMD_FDSYNC;
      ptrs.push_back(&cbs[i]);
    }
    if (::syscall(SYS_io_submit, ctx_, static_cast<long>(ptrs.size()), ptrs.data()) !=
        static_cast<long>(ptrs.size()))
      return false;
    std::array<io_event, 16> events{};
    size_t done = 0;
    bool ok = true;
    while (done < fds.size()) {
      long n = ::syscall(SYS_io_getevents, ctx_, 1, static_cast<long>(events.size()), events.data(), nullptr);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      for (long i = 0; i < n; ++i) ok = ok && events[static_cast<size_t>(i)].res == 0;
      done += static_cast<size_t>(n);
    }
    return ok;
  }

  int create(const std::string& name, size_t bytes) {
    int fd = ::open((dir_ / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    const std::string data(bytes, 'x');
    if (::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Temporary file written and data synced, then renamed over `name`.
  bool replace(const std::string& name, size_t bytes) {
    const std::string temp = ".tmp" + std::to_string(serial_++);
    int fd = create(temp, bytes);
    if (fd < 0) return false;
    const bool ok = ::fdatasync(fd) == 0 && ::rename((dir_ / temp).c_str(), (dir_ / name).c_str()) == 0;
    ::close(fd);
    return ok;
  }

  // One commit; false on any failed call. `ack_ms` gets the time until step 4 ends.
  bool commit(int n, double& ack_ms) {
    const auto start = now();
    const std::string segment = fmt_id(n);
    if (!replace(".managed.json", 2200)) return false;
    const std::string deletes = fmt_id(n - 1) + "." + std::to_string(n) + ".del";
    if (!replace(".managed.json", 2300)) return false;
    std::vector<int> fds;
    static constexpr std::pair<const char*, size_t> kFiles[] = {
        {"store", 700}, {"fast", 145}, {"fieldnorm", 104}, {"term", 1220}, {"idx", 350}, {"pos", 600}};
    for (const auto& [ext, bytes] : kFiles) fds.push_back(create(segment + "." + ext, bytes));
    fds.push_back(create(deletes, 100));
    const std::string meta_temp = ".tmp" + std::to_string(serial_++);
    fds.push_back(create(meta_temp, 1600));
    fds.push_back(folder_);
    bool ok = std::find(fds.begin(), fds.end(), -1) == fds.end() && sync_together(fds);
    fds.pop_back();
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
    ok = ok && ::rename((dir_ / meta_temp).c_str(), (dir_ / "meta.json").c_str()) == 0 &&
         ::fsync(folder_) == 0;
    ack_ms += ms(start, now());
    if (!ok) return false;
    if (!previous_deletes_.empty() && ::unlink((dir_ / previous_deletes_).c_str()) != 0) return false;
    previous_deletes_ = deletes;
    if (n > 10) {
      for (const auto& [ext, bytes] : kFiles) {
        if (::unlink((dir_ / (fmt_id(n - 10) + "." + ext)).c_str()) != 0) return false;
      }
    }
    return ::fsync(folder_) == 0 && replace(".managed.json", 2200);
  }

 private:
  static std::string fmt_id(int n) {
    std::string id = std::to_string(n);
    return std::string(32 - id.size(), '0') + id;
  }
  fs::path dir_;
  aio_context_t ctx_ = 0;
  int folder_ = -1;
  int serial_ = 0;
  std::string previous_deletes_;
};

void BM_CommitSyncFloor(benchmark::State& state) {
  const int commits = static_cast<int>(state.range(0));
  for (auto _ : state) {
    testing::TempFolder folder;
    SyncFloor floor(folder.path());
    if (!floor.ready()) {
      state.SkipWithError("no asynchronous I/O context or folder");
      return;
    }
    double ack_ms = 0;
    const double cpu_start = process_cpu_ms();
    const auto start = now();
    for (int i = 1; i <= commits; ++i) {
      if (!floor.commit(i, ack_ms)) {
        state.SkipWithError("a floor commit's system call failed");
        return;
      }
    }
    state.counters["ms_per_commit"] = ms(start, now()) / commits;
    state.counters["ack_ms"] = ack_ms / commits;
    state.counters["cpu_ms_per_commit"] = (process_cpu_ms() - cpu_start) / commits;
    state.counters["waits"] = 6;
    state.counters["waits_to_ack"] = 4;
  }
}
BENCHMARK(BM_CommitSyncFloor)->Arg(300)->Arg(10'000)->Iterations(1)->Unit(benchmark::kSecond);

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
