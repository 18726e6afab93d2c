#include "quernix/common/process_id.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace quernix {

namespace {

std::atomic<pid_t> cached_pid{0};

void forget_pid_in_child() { cached_pid.store(0, std::memory_order_relaxed); }

}  // namespace

pid_t current_process_id() {
  // Registered once, before the first id is kept: a fork after it runs the handler in the child.
  static const bool registered = [] {
    ::pthread_atfork(nullptr, nullptr, forget_pid_in_child);
    return true;
  }();
  (void)registered;
  pid_t pid = cached_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = ::getpid();
    cached_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

}  // namespace quernix
