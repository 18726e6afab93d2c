#pragma once
// A mutex that remembers when a holder left by an exception, so later users can see that the
// data it guards may be half-changed (a "poisoned" lock) and answer as their contract says.

#include <atomic>
#include <exception>
#include <mutex>

namespace sorvel {

class PoisonMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonMutex& m) : m_(m), lock_(m.mutex_), exceptions_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) m_.poisoned_.store(true);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    PoisonMutex& m_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guard lock() { return Guard(*this); }
  bool poisoned() const { return poisoned_.load(); }
  void poison() { poisoned_.store(true); }  // what an unwinding holder does; also for tests

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace sorvel
