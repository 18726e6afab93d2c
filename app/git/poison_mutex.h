#pragma once
// A mutex that remembers when a holder left by an exception, so later users can see that the
// data it guards may be half-changed (a "poisoned" lock) and answer as their contract says.
// The shared form lets readers that only copy the guarded value in hold it side by side: the
// vault's root and keys are read by every request of the local API at once.

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>

namespace sorvel {

template <class Mutex>
class BasicPoisonMutex {
  template <class Lock>
  class BasicGuard {
   public:
    explicit BasicGuard(BasicPoisonMutex& m)
        : m_(m), lock_(m.mutex_), exceptions_(std::uncaught_exceptions()) {}
    ~BasicGuard() {
      if (std::uncaught_exceptions() > exceptions_) m_.poisoned_.store(true);
    }
    BasicGuard(const BasicGuard&) = delete;
    BasicGuard& operator=(const BasicGuard&) = delete;

   private:
    BasicPoisonMutex& m_;
    Lock lock_;
    int exceptions_;
  };

 public:
  using Guard = BasicGuard<std::unique_lock<Mutex>>;
  using SharedGuard = BasicGuard<std::shared_lock<Mutex>>;

  Guard lock() { return Guard(*this); }
  // Only for readers that change nothing; the shared form alone has it.
  SharedGuard lock_shared() requires requires(Mutex& m) { m.lock_shared(); }
  { return SharedGuard(*this); }
  bool poisoned() const { return poisoned_.load(); }
  void poison() { poisoned_.store(true); }  // what an unwinding holder does; also for tests

 private:
  Mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

using PoisonMutex = BasicPoisonMutex<std::mutex>;
using SharedPoisonMutex = BasicPoisonMutex<std::shared_mutex>;

}  // namespace sorvel
