#pragma once
// A wake-up for coroutines of the async runtime: a task waits until it is notified or a
// deadline passes, and any thread may notify. A notification that finds nobody waiting is kept
// (one at most) and ends the next wait at once, so a wake-up given between a waiter's check of
// its condition and its wait is never lost. A kept notification may have been meant for an
// earlier waiter: waiters check their condition again after every wake-up.
//
// A waiting coroutine must run on a strand (co_spawn on make_strand(...)): the notifier reaches
// the waiter's timer only through the waiter's own executor.

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

#include "app/state/awaitable.h"

namespace sorvel {

class AsyncNotify {
 public:
  AsyncNotify() = default;
  AsyncNotify(const AsyncNotify&) = delete;
  AsyncNotify& operator=(const AsyncNotify&) = delete;

  // True when a notification ended the wait, false when the deadline came first.
  boost::asio::awaitable<bool> wait_until(std::chrono::steady_clock::time_point deadline);
  void notify_one();  // the oldest waiter, or a kept notification when nobody waits
  void notify_all();  // every waiter, and a kept notification as well

 private:
  struct Waiter;
  std::mutex mutex_;
  std::deque<std::shared_ptr<Waiter>> waiters_;  // guarded by mutex_
  bool kept_ = false;                            // guarded by mutex_
};

}  // namespace sorvel
