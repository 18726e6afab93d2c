#include "quernix/common/log.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace quernix::log {

namespace {
// Never destroyed: a detached thread of the engine (the meta file watcher) may still log while
// the process runs its exit handlers, after every static would have gone.
std::mutex& sink_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::shared_ptr<Sink>& current_sink() {
  static auto* sink = new std::shared_ptr<Sink>;
  return *sink;
}
}  // namespace

void set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex());
  current_sink() = sink ? std::make_shared<Sink>(std::move(sink)) : nullptr;
}

void write(Level level, std::string_view target, std::string_view message) {
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = current_sink();
  }
  if (sink) {
    (*sink)(level, target, message);
    return;
  }
  if (level >= Level::Warn) {
    std::fprintf(stderr, "[%.*s][%s] %.*s\n", static_cast<int>(target.size()), target.data(),
                 level == Level::Warn ? "WARN" : "ERROR", static_cast<int>(message.size()),
                 message.data());
  }
}

}  // namespace quernix::log
