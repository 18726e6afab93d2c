#include "core/util/log.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace sorvel::log {
namespace {

struct Registry {
  std::shared_mutex mu;
  std::map<std::string, Level, std::less<>> levels{{"", Level::Info}};
  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
  std::map<ListenerId, std::function<void(const Record&)>> listeners;
  ListenerId next_id = 1;
  std::atomic<bool> active{false};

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

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "[%Y-%m-%dT%H:%M:%S.%eZ][%n][%^%l%$] %v", spdlog::pattern_time_type::utc));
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
    std::shared_lock lock(r.mu);
    sinks = r.sinks;
    for (const auto& [id, fn] : r.listeners) listeners.push_back(fn);
  }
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

bool open_log_file(const std::filesystem::path& file, std::size_t max_bytes) {
  try {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    add_sink(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), max_bytes, 1));
    return true;
  } catch (...) {
    return false;
  }
}

void enable_stderr() { add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>()); }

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
  write(Level::Error, "sorvel_lib::invariant", text);
  std::fprintf(stderr, "assertion failed: %.*s (%s:%d)\n", static_cast<int>(text.size()), text.data(),
               file, line);
  std::abort();
}

}  // namespace sorvel::log
