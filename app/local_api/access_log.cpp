#include "app/local_api/access_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "app/pages/internal_store.h"
#include "app/pages/listing.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "core/util/log.h"
#include "core/util/thread.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAccessLogLog = "sorvel_lib::local_api::auth";

std::string access_log_errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

std::expected<void, std::string> ensure_access_dir(const fs::path& root) {
  if (auto d = ensure_internal_dir(root); !d) return std::unexpected(d.error().message);
  const fs::path dir = access_log_dir(root);
  std::error_code ec;
  if (fs::exists(dir, ec)) return {};
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(access_log_errno_text(errno));
  if (::chmod(dir.c_str(), S_ISDIR(st.st_mode) ? 0700 : 0600) != 0)
    return std::unexpected(access_log_errno_text(errno));
  return {};
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(access_log_errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::vector<std::string>, std::string> list_month_files(const fs::path& root);

void prune(const fs::path& root, std::uint32_t retention) {
  auto months = list_month_files(root);
  if (!months) return;
  const std::size_t keep = std::max<std::uint32_t>(retention, 1);
  for (std::size_t i = keep; i < months->size(); ++i) {
    const fs::path old = access_log_file(root, (*months)[i]);
    // Another writer pruning at the same moment may have deleted it first.
    if (::unlink(old.c_str()) != 0 && errno != ENOENT)
      log::warn(kAccessLogLog, "[api] could not delete the access log {}: {}", old.string(),
                access_log_errno_text(errno));
  }
}

// The month file last written by this thread, kept open for its next line; one per thread, so
// the connections' loops write without a lock between them (appends of whole lines do not
// interleave, whichever descriptor they go through). A line must land in the file that the path
// names: a kept file that was deleted (no link left) is given up at once, and one the path no
// longer names (moved aside, replaced) within a second. A new month's path opens its own.
struct KeptMonthFile {
  static constexpr auto kPathLookEvery = std::chrono::seconds(1);
  // The vault and the month the file is for: a line of that vault stamped within
  // [month_begin, month_end) (seconds since the epoch, UTC) goes to it without its path being
  // built again.
  std::string root;
  std::int64_t month_begin = 0;
  std::int64_t month_end = 0;
  std::string path;
  core::UniqueFd fd;
  std::chrono::steady_clock::time_point next_path_look;
};

KeptMonthFile& kept_month_file() {
  static thread_local KeptMonthFile kept;
  return kept;
}

// The kept descriptor of the month file of `root` for a line stamped `ts`, or -1 when there is
// none that still names it.
int kept_month_fd(const fs::path& root, core::UtcTime ts) {
  KeptMonthFile& kept = kept_month_file();
  if (!kept.fd.valid() || ts.secs < kept.month_begin || ts.secs >= kept.month_end ||
      kept.root != root.native())
    return -1;
  struct stat open_st {};
  bool gone = ::fstat(kept.fd.get(), &open_st) != 0 || open_st.st_nlink == 0;
  const auto now = std::chrono::steady_clock::now();
  if (!gone && now >= kept.next_path_look) {
    kept.next_path_look = now + KeptMonthFile::kPathLookEvery;
    struct stat path_st {};
    gone = ::stat(kept.path.c_str(), &path_st) != 0 || path_st.st_dev != open_st.st_dev ||
           path_st.st_ino != open_st.st_ino;
  }
  if (!gone) return kept.fd.get();
  kept.fd.reset();
  return -1;
}

// The seconds (UTC) at which the month "YYYY-MM" begins and the next one begins; both 0 (a range
// that holds nothing) for another text.
std::pair<std::int64_t, std::int64_t> month_range(std::string_view month) {
  auto digits = [&](std::size_t at, std::size_t n, unsigned& out) {
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (i >= month.size() || month[i] < '0' || month[i] > '9') return false;
      out = out * 10 + static_cast<unsigned>(month[i] - '0');
    }
    return true;
  };
  unsigned year = 0, mon = 0;
  if (month.size() != 7 || month[4] != '-' || !digits(0, 4, year) || !digits(5, 2, mon) ||
      mon < 1 || mon > 12)
    return {0, 0};
  constexpr std::int64_t kDay = 86400;
  const std::int64_t begin = core::days_from_civil(year, mon, 1) * kDay;
  const std::int64_t end =
      (mon == 12 ? core::days_from_civil(year + 1, 1, 1) : core::days_from_civil(year, mon + 1, 1)) *
      kDay;
  return {begin, end};
}

void keep_month_file(const fs::path& root, std::string_view month, const fs::path& file,
                     core::UniqueFd fd) {
  KeptMonthFile& kept = kept_month_file();
  kept.root = root.native();
  std::tie(kept.month_begin, kept.month_end) = month_range(month);
  kept.path = file.native();
  kept.fd = std::move(fd);
  kept.next_path_look = std::chrono::steady_clock::now() + KeptMonthFile::kPathLookEvery;
}

}  // namespace

// Written as text rather than built as a JSON document: a line is written for every request,
// and the small ones spent more time building and dumping its document than routing.
std::string AccessEntry::serialize() const {
  std::string out;
  out.reserve(200 + client_id.size() + client_name.size() + target.size());
  out += "{\"ts\":";
  write_json_string(out, core::format_rfc3339(ts));
  out += ",\"client_id\":";
  write_json_string(out, client_id);
  out += ",\"client_name\":";
  write_json_string(out, client_name);
  out += ",\"scope\":";
  if (scope)
    write_json_string(out, scope_name(*scope));
  else
    out += "null";
  out += ",\"action\":";
  write_json_string(out, action);
  out += ",\"method\":";
  write_json_string(out, method);
  out += ",\"target\":";
  write_json_string(out, target);
  out += ",\"status\":";
  out += std::to_string(status);
  out += ",\"duration_ms\":";
  out += std::to_string(duration_ms);
  out += '}';
  return out;
}

std::optional<AccessEntry> AccessEntry::deserialize(std::string_view line) {
  auto doc = core::parse_json(line);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto& o = *doc;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto number = [&](const char* key, std::uint64_t max) -> std::optional<std::uint64_t> {
    auto it = o.find(key);
    if (it == o.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > max)
      return std::nullopt;
    return it->get<std::uint64_t>();
  };
  AccessEntry e;
  auto ts = text("ts");
  if (!ts) return std::nullopt;
  auto t = core::parse_rfc3339(*ts);
  if (!t) return std::nullopt;
  e.ts = *t;
  auto id = text("client_id"), name = text("client_name"), action = text("action"),
       method = text("method"), target = text("target");
  auto status = number("status", 0xffff);
  auto duration = number("duration_ms", UINT64_MAX);
  if (!id || !name || !action || !method || !target || !status || !duration) return std::nullopt;
  if (auto s = o.find("scope"); s != o.end() && !s->is_null()) {
    if (!s->is_string()) return std::nullopt;
    e.scope = parse_scope_name(s->get<std::string>());
    if (!e.scope) return std::nullopt;
  }
  e.client_id = std::move(*id);
  e.client_name = std::move(*name);
  e.action = std::move(*action);
  e.method = std::move(*method);
  e.target = std::move(*target);
  e.status = static_cast<std::uint16_t>(*status);
  e.duration_ms = *duration;
  return e;
}

fs::path access_log_dir(const fs::path& root) {
  return root / ".zuzovidodod" / "internal" / "access";
}

fs::path access_log_file(const fs::path& root, std::string_view month) {
  return access_log_dir(root) / ("access-" + std::string(month) + ".jsonl");
}

namespace {

// Writes whole lines (each ending in a line feed) to the file of the month of `ts`, in one write.
std::expected<void, std::string> write_access_lines(const fs::path& root, core::UtcTime ts,
                                                    std::string_view lines,
                                                    std::uint32_t retention) {
  // While the month's file is kept open that takes one look at the descriptor and the write, and
  // the file's path is not built again. The folders are made (and the file created) only when
  // it is missing.
  if (int kept = kept_month_fd(root, ts); kept >= 0) return write_all(kept, lines);
  const std::string month = core::format_utc(ts, "%Y-%m");
  const fs::path file = access_log_file(root, month);
  bool created = false;
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return std::unexpected(access_log_errno_text(errno));
    if (auto d = ensure_access_dir(root); !d) return d;
    fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0)
      created = true;
    else if (errno == EEXIST)  // another writer created it first
      fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return std::unexpected(access_log_errno_text(errno));
  }
  core::UniqueFd owned(fd);
  if (created && ::fchmod(fd, 0600) != 0) return std::unexpected(access_log_errno_text(errno));
  if (auto w = write_all(fd, lines); !w) return w;
  keep_month_file(root, month, file, std::move(owned));
  if (created) prune(root, retention);
  return {};
}

// The lines of the process that may wait, and the thread that writes them: a write per request
// was a large share of a small read's cost. Lines are written in the order they were queued, and
// a line written at once first writes every line queued before it, so a file stays in time
// order. The thread starts with the first queued line and writes out what is left when the
// process exits normally.
class AccessLogQueue {
 public:
  // A queued line waits at most this long (its write comes on top)...
  static constexpr auto kMostWait = std::chrono::milliseconds(500);
  // ...or until this much is queued.
  static constexpr std::size_t kBatchBytes = 32 << 10;

  ~AccessLogQueue() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void add(const fs::path& root, core::UtcTime ts, std::uint32_t retention,
           std::string_view line) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (!thread_.joinable() && !stopping_) thread_ = std::thread([this] { run(); });
      Batch* batch = nullptr;
      for (Batch& b : queued_)
        if (ts.secs >= b.month_begin && ts.secs < b.month_end && b.root == root.native()) {
          batch = &b;
          break;
        }
      if (batch == nullptr) {
        Batch& b = queued_.emplace_back();
        b.root = root.native();
        b.ts = ts;
        std::tie(b.month_begin, b.month_end) = month_range(core::format_utc(ts, "%Y-%m"));
        batch = &b;
      }
      batch->retention = retention;
      batch->lines += line;
      if (queued_bytes_ == 0) oldest_ = std::chrono::steady_clock::now();
      queued_bytes_ += line.size();
      wake = queued_bytes_ >= kBatchBytes || queued_bytes_ == line.size();
    }
    if (wake) wake_.notify_one();
  }

  // Writes every line queued so far, then `after` (when given) to its own file; the error of
  // `after`'s write. A queued line that cannot be written is logged.
  std::expected<void, std::string> write_queued(const fs::path* root = nullptr,
                                                core::UtcTime ts = {}, std::string_view after = {},
                                                std::uint32_t retention = 0) {
    std::lock_guard write_lock(write_mutex_);
    std::vector<Batch> batches;
    {
      std::lock_guard lock(mutex_);
      batches.swap(queued_);
      queued_bytes_ = 0;
    }
    for (const Batch& b : batches)
      if (auto w = write_access_lines(b.root, b.ts, b.lines, b.retention); !w)
        log::warn(kAccessLogLog, "[api] access log write failed: {}", w.error());
    if (root == nullptr) return {};
    return write_access_lines(*root, ts, after, retention);
  }

 private:
  struct Batch {
    std::string root;
    core::UtcTime ts;  // of a line in it: the month
    std::int64_t month_begin = 0, month_end = 0;
    std::uint32_t retention = 0;
    std::string lines;
  };

  void run() {
    core::set_thread_name("access-log");
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (queued_bytes_ == 0) {
        wake_.wait(lock);
        continue;
      }
      if (queued_bytes_ < kBatchBytes &&
          wake_.wait_until(lock, oldest_ + kMostWait, [this] {
            return stopping_ || queued_bytes_ >= kBatchBytes;
          }) &&
          stopping_)
        break;
      lock.unlock();
      write_queued();
      lock.lock();
    }
    lock.unlock();
    write_queued();
  }

  std::mutex mutex_;  // guards what follows, up to write_mutex_
  std::condition_variable wake_;
  std::vector<Batch> queued_;
  std::size_t queued_bytes_ = 0;
  std::chrono::steady_clock::time_point oldest_;  // when the oldest queued line was queued
  bool stopping_ = false;
  std::thread thread_;
  std::mutex write_mutex_;  // one writer at a time, so lines land in the order they were queued
};

AccessLogQueue& access_log_queue() {
  static AccessLogQueue queue;
  return queue;
}

}  // namespace

std::expected<void, std::string> append_access_log(const fs::path& root, const AccessEntry& entry,
                                                   std::uint32_t retention) {
  std::string line = entry.serialize();
  line.push_back('\n');
  return access_log_queue().write_queued(&root, entry.ts, line, retention);
}

void queue_access_log(const fs::path& root, const AccessEntry& entry, std::uint32_t retention) {
  std::string line = entry.serialize();
  line.push_back('\n');
  access_log_queue().add(root, entry.ts, retention, line);
}

void flush_access_log() { (void)access_log_queue().write_queued(); }

namespace {
std::expected<std::vector<std::string>, std::string> list_month_files(const fs::path& root) {
  std::vector<std::string> months;
  std::error_code ec;
  fs::directory_iterator it(access_log_dir(root), ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return months;
    return std::unexpected(ec.message());
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec.message());
    const std::string name = it->path().filename().string();
    if (name.size() == 20 && name.starts_with("access-") && name.ends_with(".jsonl") &&
        name[11] == '-')
      months.push_back(name.substr(7, 7));
  }
  std::sort(months.rbegin(), months.rend());
  return months;
}
}  // namespace

std::expected<std::vector<std::string>, std::string> list_access_log_months(const fs::path& root) {
  flush_access_log();  // a reader in this process sees the lines it queued
  return list_month_files(root);
}

std::expected<std::vector<AccessEntry>, std::string> read_access_log_month(
    const fs::path& root, std::string_view month, const std::optional<std::string>& client_id) {
  flush_access_log();  // a reader in this process sees the lines it queued
  std::vector<AccessEntry> out;
  int fd = ::open(access_log_file(root, month).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return out;
    return std::unexpected(access_log_errno_text(errno));
  }
  core::UniqueFd owned(fd);
  auto take_line = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!core::is_valid_utf8(line)) return;
    auto e = AccessEntry::deserialize(line);
    if (!e || (client_id && e->client_id != *client_id)) return;
    out.push_back(std::move(*e));
  };
  std::string pending;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a read error ends this file; what was read stays
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0, nl;
    while ((nl = pending.find('\n', start)) != std::string::npos) {
      take_line(std::string_view(pending).substr(start, nl - start));
      start = nl + 1;
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) take_line(pending);
  std::reverse(out.begin(), out.end());
  return out;
}

std::expected<std::vector<AccessEntry>, std::string> read_access_log_entries(
    const fs::path& root, std::size_t limit, const std::optional<std::string>& client_id) {
  auto months = list_access_log_months(root);
  if (!months) return std::unexpected(months.error());
  std::vector<AccessEntry> out;
  for (const auto& m : *months) {
    auto part = read_access_log_month(root, m, client_id);
    if (!part) return std::unexpected(part.error());
    out.insert(out.end(), std::make_move_iterator(part->begin()),
               std::make_move_iterator(part->end()));
    if (out.size() >= limit) break;
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace sorvel
