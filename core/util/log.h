#pragma once
// Program logging. Every line has a level and a target (the emitting module's path, such as
// "sorvel_lib::vault::init" or "quernix::indexer"); lines of our own code begin with a
// bracketed component tag in their text ("[git] ..."). Lines go to spdlog sinks (a rotating
// log file once opened) and to listeners (the UI forwarder, LogCapture in tests). A line
// emitted before any sink or listener exists is dropped. spdlog stays inside log.cpp.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

namespace sorvel::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error, Off };

struct Record {
  Level level;
  std::string target;
  std::string text;
};

std::string_view level_name(Level level);  // "TRACE", "DEBUG", "INFO", "WARN", "ERROR"

void write(Level level, std::string_view target, std::string_view text);
bool enabled(Level level, std::string_view target);

// Lines whose target starts with `prefix` pass at `level` and above; the longest matching
// prefix decides; the default (empty prefix) is Info.
void set_level(std::string_view prefix, Level level);

// A size-limited log file. A line that would take it past `max_bytes` first renames it to
// "<stem>_YYYY-MM-DD_HH-MM-SS.log"; of those rotated files only the `keep` newest remain.
// Lines read "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] text" (UTC).
bool open_log_file(const std::filesystem::path& file, std::size_t max_bytes, std::size_t keep = 5);
// Also write lines, in the same form, on standard output.
void enable_stdout();

using ListenerId = std::uint64_t;
ListenerId add_listener(std::function<void(const Record&)> fn);
void remove_listener(ListenerId id);

// Records every line written while it lives (for tests).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<Record> records() const;
  bool contains(std::string_view text_part) const;

 private:
  struct Impl;
  Impl* impl_;
};

template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Trace, target)) write(Level::Trace, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Debug, target)) write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Info, target)) write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Warn, target)) write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Error, target)) write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}

// An internal invariant that no input can reach: logs the text and aborts.
[[noreturn]] void invariant_failed(std::string_view text, const char* file, int line);

}  // namespace sorvel::log

#define SORVEL_INVARIANT(cond, text) \
  do {                               \
    if (!(cond)) ::sorvel::log::invariant_failed((text), __FILE__, __LINE__); \
  } while (0)
