#pragma once
// The interruptible sleep of the vault's timer threads, on an injectable clock. A stop request
// wakes a sleeping thread at once, so ending a vault's threads never waits out a timer.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>

#include "core/util/clock.h"

namespace sorvel {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Sleeps for `d`; false when `stop` was requested before or during the sleep.
  virtual bool sleep_for(std::chrono::seconds d, std::stop_token stop) = 0;
  // Bracket the life of each thread that sleeps here (the manual sleeper counts them).
  virtual void thread_started() {}
  virtual void thread_ended() {}
};

class SystemSleeper final : public Sleeper {
 public:
  bool sleep_for(std::chrono::seconds d, std::stop_token stop) override;
  static const std::shared_ptr<Sleeper>& instance();
};

// For tests: sleeps end only when the test advances the manual clock past them.
class ManualSleeper final : public Sleeper {
 public:
  explicit ManualSleeper(std::shared_ptr<core::ManualClock> clock) : clock_(std::move(clock)) {}
  bool sleep_for(std::chrono::seconds d, std::stop_token stop) override;
  void thread_started() override;
  void thread_ended() override;

  // Waits until every started thread sleeps, then moves the clock on by `d` in steps no longer
  // than `step`, after each step waiting again until they sleep or have ended.
  void advance(std::chrono::seconds d, std::chrono::seconds step = std::chrono::seconds(30));
  // Waits until every started thread sleeps or has ended.
  void settle();
  std::size_t running() const;

 private:
  std::shared_ptr<core::ManualClock> clock_;
  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  std::size_t asleep() const;  // sleepers whose deadline lies ahead; under mutex_
  std::size_t running_ = 0;    // started and not ended
  std::multiset<std::chrono::steady_clock::time_point> deadlines_;  // of the sleepers
};

}  // namespace sorvel
