/*
 * Routes a log line from write() to the registered sinks and listeners, filtered by a level per
 * target prefix. write() asks enabled(), copies the sink and listener lists out of one
 * process-wide registry under its lock, then calls them with the lock released. The file and
 * stdout sinks share one line format; the file sink also rotates by size and prunes old files.
 * Until open_log_file, enable_stdout or add_listener has registered a receiver, write() drops its
 * lines. LogCapture is a listener that keeps records in memory, and invariant_failed logs before
 * it aborts.
 */
#include "core/util/log.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "core/util/time.h"

namespace sorvel::log {
namespace {

using core::UtcTime;
using core::format_utc;

// `mu` guards the maps, the vector and next_id; `active` is atomic so that enabled() can test it
// without the lock. The empty prefix matches any target, so its Info entry is the default level.
struct Registry {
  std::shared_mutex mu;
  std::map<std::string, Level, std::less<>> levels{{"", Level::Info}};
  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
  std::map<ListenerId, std::function<void(const Record&)>> listeners;
  ListenerId next_id = 1;
  std::atomic<bool> active{false};

  // Call with `mu` held exclusively after a change to `sinks` or `listeners`; a missed call could
  // leave enabled() refusing lines that now have a receiver.
  void refresh_active() { active = !sinks.empty() || !listeners.empty(); }
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: threads may log during exit
  return *r;
}

spdlog::level::level_enum to_spdlog(Level l) {
  switch (l) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: break;
  }
  return spdlog::level::off;
}

Level from_spdlog(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace: return Level::Trace;
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::warn: return Level::Warn;
    default: return Level::Error;
  }
}

// Gives `[date][time][net.http][WARN] text` and a newline, in UTC; the logger name is the target
// passed to write().
std::string format_line(const spdlog::details::log_msg& msg) {
  UtcTime t = UtcTime::from_sys(msg.time);
  std::string line = format_utc(t, "[%Y-%m-%d][%H:%M:%S][");
  line.append(msg.logger_name.data(), msg.logger_name.size());
  line += "][";
  line += level_name(from_spdlog(msg.level));
  line += "] ";
  line.append(msg.payload.data(), msg.payload.size());
  line += '\n';
  return line;
}

// "<stem>_YYYY-MM-DD_HH-MM-SS[.N].log": a file this sink rotated, never the live file.
bool is_rotated_name(std::string_view name, std::string_view stem) {
  static constexpr std::string_view kShape = "dddd-dd-dd_dd-dd-dd";
  // For the stem `app` the shortest match has 3 + 1 + 19 + 4 = 27 characters. This check also
  // keeps the index and the substr below within the name.
  if (!name.starts_with(stem) || name.size() < stem.size() + 1 + kShape.size() + 4) return false;
  if (name[stem.size()] != '_' || !name.ends_with(".log")) return false;
  std::string_view stamp = name.substr(stem.size() + 1, kShape.size());
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    if (kShape[i] == 'd' ? !digit : stamp[i] != kShape[i]) return false;
  }
  return true;
}

// Our own sink rather than spdlog's rotating one: rotated files carry a time stamp in their
// name and only the newest few are kept.
class TimestampRotatingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  TimestampRotatingSink(std::filesystem::path file, std::size_t max_bytes, std::size_t keep)
      : path_(std::move(file)), max_(max_bytes), keep_(keep) {
    open();
  }
  ~TimestampRotatingSink() override {
    if (f_) std::fclose(f_);
  }
  bool ok() const { return f_ != nullptr; }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line = format_line(msg);
    // With a limit of 100 and 90 bytes written, a 10-byte line still fits and an 11-byte one
    // rotates. An empty file is not rotated, so a line longer than the limit goes in whole.
    if (size_ > 0 && size_ + line.size() > max_) rotate(UtcTime::from_sys(msg.time));
    if (!f_) return;
    std::fwrite(line.data(), 1, line.size(), f_);
    size_ += line.size();
  }
  void flush_() override {
    if (f_) std::fflush(f_);
  }

 private:
  void open() {
    // "e": close-on-exec, so that no child the program starts keeps the log open.
    f_ = std::fopen(path_.c_str(), "abe");
    // The file may hold lines from an earlier run, so the count starts at its present size.
    std::error_code ec;
    auto sz = std::filesystem::file_size(path_, ec);
    size_ = ec ? 0 : static_cast<std::size_t>(sz);
  }

  void rotate(UtcTime now) {
    // Closed before the rename, since an open handle would follow the renamed file instead of the
    // live path.
    if (f_) std::fclose(f_);
    f_ = nullptr;
    std::string stem = path_.stem().string();
    auto dir = path_.parent_path();
    std::filesystem::path target = dir / (stem + format_utc(now, "_%Y-%m-%d_%H-%M-%S") + ".log");
    std::error_code ec;
    for (int n = 2; std::filesystem::exists(target, ec); ++n)  // two rotations in one second
      target = dir / (stem + format_utc(now, "_%Y-%m-%d_%H-%M-%S") + "." + std::to_string(n) + ".log");
    std::filesystem::rename(path_, target, ec);
    prune(dir, stem);
    open();
  }

  // Rotated names sort by time, so the lexically smallest are the oldest.
  void prune(const std::filesystem::path& dir, const std::string& stem) {
    std::vector<std::filesystem::path> rotated;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      std::string name = e.path().filename().string();
      if (is_rotated_name(name, stem))
        rotated.push_back(e.path());
    }
    std::sort(rotated.begin(), rotated.end());
    // The file just rotated counts towards keep_. An entry leaves the vector even when its removal
    // fails, so the loop ends.
    while (rotated.size() > keep_) {
      std::filesystem::remove(rotated.front(), ec);
      rotated.erase(rotated.begin());
    }
  }

  std::filesystem::path path_;
  std::size_t max_, keep_;
  std::FILE* f_ = nullptr;
  std::size_t size_ = 0;
};

class StdoutSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line = format_line(msg);
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  void flush_() override { std::fflush(stdout); }
};

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  auto& r = registry();
  std::unique_lock lock(r.mu);
  r.sinks.push_back(std::move(sink));
  r.refresh_active();
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    case Level::Off: break;
  }
  return "OFF";
}

// The longest matching prefix decides: with `net` at Warn and `net.http` at Debug,
// `net.http.client` logs from Debug and `net.dns` from Warn. Matching is by plain text, so `net`
// also covers `network`.
bool enabled(Level level, std::string_view target) {
  auto& r = registry();
  if (!r.active.load(std::memory_order_relaxed) || level == Level::Off) return false;
  std::shared_lock lock(r.mu);
  Level threshold = Level::Info;
  std::size_t best = 0;
  for (const auto& [prefix, lvl] : r.levels) {
    if (target.starts_with(prefix) && prefix.size() >= best) {
      best = prefix.size();
      threshold = lvl;
    }
  }
  return level >= threshold;
}

void set_level(std::string_view prefix, Level level) {
  auto& r = registry();
  std::unique_lock lock(r.mu);
  r.levels[std::string(prefix)] = level;
}

void write(Level level, std::string_view target, std::string_view text) {
  if (!enabled(level, target)) return;
  auto& r = registry();
  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
  std::vector<std::function<void(const Record&)>> listeners;
  {
    // The copies let listeners run without the registry lock, so one may add or remove listeners;
    // `mu` is not recursive and would deadlock. The shared_ptr copies keep the sinks alive
    // meanwhile.
    std::shared_lock lock(r.mu);
    sinks = r.sinks;
    for (const auto& [id, fn] : r.listeners) listeners.push_back(fn);
  }
  // The message borrows `target` and `text`, which works because the sinks run before write()
  // returns.
  spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()),
                               to_spdlog(level),
                               spdlog::string_view_t(text.data(), text.size()));
  for (auto& s : sinks) {
    try {
      if (s->should_log(msg.level)) {
        s->log(msg);
        s->flush();  // the log is read after crashes: nothing may sit in a buffer
      }
    } catch (...) {
      // A full disk must not take the program down with it.
    }
  }
  if (!listeners.empty()) {
    Record rec{level, std::string(target), std::string(text)};
    for (auto& fn : listeners) fn(rec);
  }
}

bool open_log_file(const std::filesystem::path& file, std::size_t max_bytes, std::size_t keep) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  auto sink = std::make_shared<TimestampRotatingSink>(file, max_bytes, keep);
  // The constructor has already tried to open the file, so a directory that couldn't be created
  // shows up here too, and no dead sink is registered.
  if (!sink->ok()) return false;
  add_sink(std::move(sink));
  return true;
}

// Each call adds another sink, so a second one would print lines twice.
void enable_stdout() { add_sink(std::make_shared<StdoutSink>()); }

ListenerId add_listener(std::function<void(const Record&)> fn) {
  auto& r = registry();
  std::unique_lock lock(r.mu);
  ListenerId id = r.next_id++;
  r.listeners.emplace(id, std::move(fn));
  r.refresh_active();
  return id;
}

void remove_listener(ListenerId id) {
  auto& r = registry();
  std::unique_lock lock(r.mu);
  r.listeners.erase(id);
  r.refresh_active();
}

struct LogCapture::Impl {
  mutable std::mutex mu;
  std::vector<Record> records;
  ListenerId id = 0;
};

LogCapture::LogCapture() : impl_(new Impl) {
  // Listeners run on whichever thread logs, hence the mutex in Impl. Only lines that pass
  // enabled() arrive: a Debug line is not captured while its target is at Info.
  impl_->id = add_listener([impl = impl_](const Record& r) {
    std::lock_guard lock(impl->mu);
    impl->records.push_back(r);
  });
}

LogCapture::~LogCapture() {
  remove_listener(impl_->id);
  delete impl_;
}

std::vector<Record> LogCapture::records() const {
  std::lock_guard lock(impl_->mu);
  return impl_->records;
}

bool LogCapture::contains(std::string_view part) const {
  std::lock_guard lock(impl_->mu);
  for (const auto& r : impl_->records)
    if (r.text.find(part) != std::string::npos) return true;
  return false;
}

void invariant_failed(std::string_view text, const char* file, int line) {
  // write() flushes the sinks, so the line is out before abort(), which runs no destructors.
  // stderr gets the text whatever the levels and sinks are.
  write(Level::Error, "sorvel_lib::invariant", text);
  std::fprintf(stderr, "assertion failed: %.*s (%s:%d)\n", static_cast<int>(text.size()), text.data(),
               file, line);
  std::abort();
}

}  // namespace sorvel::log
