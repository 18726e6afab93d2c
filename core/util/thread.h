#pragma once
// Names the calling thread. Linux keeps 15 bytes of a thread name: the name is cut there on a
// character boundary and the full name is logged at debug level.

#include <functional>
#include <string_view>
#include <thread>
#include <vector>

namespace sorvel::core {

void set_thread_name(std::string_view name);

// A piece of one operation's work run beside the caller on a named thread of its own, and
// waited for by `join` or, at the latest, by the destructor; run in the caller, at once, when no
// thread can be started. `work` must not throw.
class BesideThread {
 public:
  BesideThread(std::string_view name, std::function<void()> work);
  BesideThread(const BesideThread&) = delete;
  BesideThread& operator=(const BesideThread&) = delete;
  ~BesideThread() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace sorvel::core
