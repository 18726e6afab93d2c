/*
 * Puts timer threads to sleep, either in real time or on a clock that a test moves by hand. The
 * manual version keeps the sleepers' deadlines and a count of live threads under one mutex, and
 * lets the test go on only when no live thread still has work due.
 */
#include "app/vault/sleeper.h"

namespace sorvel {

bool SystemSleeper::sleep_for(std::chrono::seconds d, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The predicate is never true, so a spurious wakeup cannot shorten the sleep; only the timeout
  // or a stop request ends it.
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

const std::shared_ptr<Sleeper>& SystemSleeper::instance() {
  static const std::shared_ptr<Sleeper> s = std::make_shared<SystemSleeper>();
  return s;
}

bool ManualSleeper::sleep_for(std::chrono::seconds d, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const auto deadline = clock_->steady() + d;
  // The iterator is kept so that a sleeper erases its own entry even when others share the same
  // deadline.
  auto it = deadlines_.insert(deadline);
  cv_.notify_all();
  bool due = cv_.wait(lock, stop, [&] { return clock_->steady() >= deadline; });
  deadlines_.erase(it);
  cv_.notify_all();
  return due && !stop.stop_requested();
}

std::size_t ManualSleeper::asleep() const {
  // A deadline equal to the present time counts as due, not asleep. With the clock at 30 s, a
  // sleeper due at 30 s holds settle() back until it has woken and gone to sleep again or ended.
  const auto now = clock_->steady();
  return static_cast<std::size_t>(
      std::distance(deadlines_.upper_bound(now), deadlines_.end()));
}

void ManualSleeper::thread_started() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void ManualSleeper::thread_ended() {
  std::lock_guard lock(mutex_);
  --running_;
  cv_.notify_all();
}

void ManualSleeper::advance(std::chrono::seconds d, std::chrono::seconds step) {
  settle();  // threads started just now take their first sleep on the present time
  while (d.count() > 0) {
    // 70 s in steps of 30 s moves the clock by 30, 30 and 10, so a thread with a short period
    // wakes at several of the steps.
    const auto s = std::min(d, step);
    {
      std::lock_guard lock(mutex_);
      clock_->advance(s);
      cv_.notify_all();
    }
    d -= s;
    settle();
  }
}

void ManualSleeper::settle() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return asleep() >= running_; });
}

std::size_t ManualSleeper::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

}  // namespace sorvel
