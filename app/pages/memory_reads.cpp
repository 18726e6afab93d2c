#include "app/pages/memory_reads.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/pages/internal_store.h"
#include "core/util/file.h"
#include "core/util/file_stamp.h"
#include "core/util/json.h"
#include "core/util/log.h"

namespace sorvel {
namespace fs = std::filesystem;

fs::path memory_reads_path(const fs::path& root) {
  return root / ".zuzovidodod" / "internal" / "memory-reads.json";
}

namespace {

ReadStatsMap load_read_stats_file(const fs::path& root) {
  auto text = core::read_utf8_file(memory_reads_path(root));
  if (!text) return {};
  auto doc = core::parse_json(*text);
  if (!doc || !doc->is_object()) return {};
  auto pages = doc->find("pages");
  if (pages == doc->end() || !pages->is_object()) return {};
  ReadStatsMap out;
  for (const auto& [id, entry] : pages->items()) {
    if (!entry.is_object()) return {};
    auto last = entry.find("last_read");
    auto count = entry.find("read_count");
    if (last == entry.end() || !last->is_string() || count == entry.end() ||
        !count->is_number_unsigned())
      return {};
    auto t = core::parse_rfc3339(last->get<std::string>());
    if (!t) return {};
    out[id] = ReadStats{*t, count->get<std::uint64_t>()};
  }
  return out;
}

}  // namespace

core::IoResult<void> save_read_stats(const fs::path& root, const ReadStatsMap& pages) {
  nlohmann::ordered_json map = nlohmann::ordered_json::object();
  for (const auto& [id, s] : pages)
    map[id] = nlohmann::ordered_json{{"last_read", core::format_rfc3339(s.last_read)},
                                     {"read_count", s.read_count}};
  nlohmann::ordered_json file{{"pages", std::move(map)}};
  return save_plain_store(root, "memory-reads.json", core::dump_pretty(file));
}


namespace {

// The counts of one vault: what the file held when this process last read or wrote it, and the
// reads counted since that are not in the file yet (each entry's count is the number of such
// reads, its time the latest). Only the writer thread and forget_memory_read write the file,
// one at a time under `write_mutex`, so a forgotten page never comes back from a write under way.
struct ReadCounts {
  explicit ReadCounts(fs::path r) : root(std::move(r)) {}
  // At the process's end: what the vault's close did not write stays pending.
  ~ReadCounts() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    if (writer.joinable()) writer.join();
  }

  // Under `mutex`: the file read again when another writer replaced it. Not while a flush is
  // under way, whose written counts are still pending until it takes `mutex` again.
  void refresh_base() {
    if (loaded && flushing) return;
    auto stamp = core::file_stamp(memory_reads_path(root));
    if (loaded && stamp == base_stamp) return;
    base = load_read_stats_file(root);
    base_stamp = stamp;
    loaded = true;
  }

  ReadStatsMap merged() const {
    ReadStatsMap out = base;
    for (const auto& [id, p] : pending) add(out[id], p);
    return out;
  }

  static void add(ReadStats& into, const ReadStats& p) {
    into.read_count += p.read_count;
    into.last_read = p.last_read;
  }

  // Writes the pending counts over what the file holds now; on success they leave `pending`.
  core::IoResult<void> flush() {
    std::lock_guard writing(write_mutex);
    ReadStatsMap taken;
    {
      std::lock_guard lock(mutex);
      taken = pending;
      if (taken.empty()) return {};
      flushing = true;
    }
    auto file_lock = lock_internal_store(memory_reads_path(root));
    ReadStatsMap pages = load_read_stats_file(root);
    for (const auto& [id, p] : taken) add(pages[id], p);
    // A vault folder removed meanwhile is not made again by the write.
    auto saved = vault_folder_present() ? save_read_stats(root, pages)
                                        : core::IoResult<void>(std::unexpected(core::IoError::from_errno(ENOENT)));
    std::lock_guard lock(mutex);
    flushing = false;
    if (!saved) return saved;
    for (const auto& [id, p] : taken) {
      auto it = pending.find(id);
      if (it == pending.end()) continue;
      it->second.read_count -= p.read_count;
      if (it->second.read_count == 0) pending.erase(it);
    }
    base = std::move(pages);
    base_stamp = core::file_stamp(memory_reads_path(root));
    loaded = true;
    return {};
  }

  void run() {
    bool failing = false;
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (pending.empty()) {
        writer_running = false;
        return;
      }
      lock.unlock();
      auto written = flush();
      lock.lock();
      if (written) {
        failing = false;
        continue;
      }
      if (!vault_folder_present()) break;  // until a read or the close asks again
      if (!failing)
        log::warn("sorvel_lib::pages::memory", "[memory] read stats write failed: {}",
                  written.error().message);
      failing = true;
      // The counts stay pending; the next try comes after a pause, or at the vault's close.
      wake.wait_for(lock, std::chrono::seconds(1), [&] { return stopping; });
    }
    writer_running = false;
  }

  bool vault_folder_present() const {
    struct stat st {};
    return ::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  // Under `mutex`.
  void start_writer() {
    if (writer_running || stopping) return;
    if (writer.joinable()) writer.join();  // it left the loop and gives up nothing it holds
    writer_running = true;
    writer = std::thread([this] { run(); });
  }

  const fs::path root;
  std::mutex write_mutex;
  std::mutex mutex;
  std::condition_variable wake;
  bool loaded = false;
  std::optional<core::FileStamp> base_stamp;
  ReadStatsMap base;
  ReadStatsMap pending;
  bool flushing = false;
  bool writer_running = false;
  bool stopping = false;
  std::thread writer;
};

struct ReadCountsTable {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<ReadCounts>> table;
};

ReadCountsTable& read_counts_table(const fs::path& root) {
  // The store locks the writers take must outlive the writers, which the table stops as the
  // process ends: made before it, they go after it.
  (void)lock_internal_store(memory_reads_path(root));
  static ReadCountsTable table;
  return table;
}

ReadCounts& counts_of(const fs::path& root) {
  static ReadCountsTable& t = read_counts_table(root);
  auto& table = t.table;
  std::lock_guard lock(t.mutex);
  auto& slot = table[root.lexically_normal().string()];
  if (!slot) slot = std::make_unique<ReadCounts>(root);
  return *slot;
}

}  // namespace

ReadStatsMap load_read_stats(const fs::path& root) {
  ReadCounts& c = counts_of(root);
  std::lock_guard lock(c.mutex);
  c.refresh_base();
  return c.merged();
}

std::optional<ReadStats> read_stats_of(const fs::path& root, const std::string& id) {
  ReadCounts& c = counts_of(root);
  std::lock_guard lock(c.mutex);
  c.refresh_base();
  auto b = c.base.find(id);
  auto p = c.pending.find(id);
  if (b == c.base.end() && p == c.pending.end()) return std::nullopt;
  ReadStats out = b == c.base.end() ? ReadStats{} : b->second;
  if (p != c.pending.end()) ReadCounts::add(out, p->second);
  return out;
}

core::IoResult<ReadStats> record_memory_read(const fs::path& root, const std::string& id,
                                             const core::Clock& clock) {
  ReadCounts& c = counts_of(root);
  std::lock_guard lock(c.mutex);
  c.refresh_base();
  ReadStats& p = c.pending[id];
  p.read_count += 1;
  p.last_read = clock.now();
  ReadStats out = p;
  if (auto b = c.base.find(id); b != c.base.end()) {
    out = b->second;
    ReadCounts::add(out, p);
  }
  c.start_writer();
  return out;
}

core::IoResult<void> forget_memory_read(const fs::path& root, const std::string& id) {
  ReadCounts& c = counts_of(root);
  std::lock_guard writing(c.write_mutex);
  {
    std::lock_guard lock(c.mutex);
    c.pending.erase(id);
    c.base.erase(id);
  }
  auto file_lock = lock_internal_store(memory_reads_path(root));
  ReadStatsMap pages = load_read_stats_file(root);
  if (pages.erase(id) == 0) return {};
  auto saved = save_read_stats(root, pages);
  std::lock_guard lock(c.mutex);
  c.loaded = false;  // read again at the next ask
  return saved;
}

core::IoResult<void> flush_memory_reads(const fs::path& root) { return counts_of(root).flush(); }

}  // namespace sorvel
