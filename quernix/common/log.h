#pragma once
// The engine's logging hook. The engine knows nothing of the application's logger: the
// application routes these records with `set_sink`. Without a sink, warnings and errors go to
// standard error and the rest is dropped.

#include <functional>
#include <string_view>

namespace quernix::log {

enum class Level { Trace, Debug, Info, Warn, Error };

using Sink = std::function<void(Level level, std::string_view target, std::string_view message)>;

void set_sink(Sink sink);  // an empty sink restores the default
void write(Level level, std::string_view target, std::string_view message);

inline void debug(std::string_view target, std::string_view message) {
  write(Level::Debug, target, message);
}
inline void info(std::string_view target, std::string_view message) {
  write(Level::Info, target, message);
}
inline void warn(std::string_view target, std::string_view message) {
  write(Level::Warn, target, message);
}
inline void error(std::string_view target, std::string_view message) {
  write(Level::Error, target, message);
}

}  // namespace quernix::log
