#pragma once

// Runs per-segment search work. Only the single-threaded kind exists so far: each job runs on
// the caller's thread, in order.

#include <functional>
#include <memory>

namespace quernix {

class Executor {
 public:
  static std::shared_ptr<Executor> single_thread() { return std::make_shared<Executor>(); }
  bool is_single_thread() const { return true; }
  void run(const std::function<void()>& job) const { job(); }
};

}  // namespace quernix
