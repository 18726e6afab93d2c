/*
 * Runs the vault's background threads: the auto-lock, the key lock, the hourly purge of expired
 * memory pages and one-off tasks. A start checks a running flag under `mutex_` and launches a
 * thread only when none runs; the loop clears that flag under the same mutex when it ends.
 * Stopping moves the handles out under the mutex but joins without it, because an ending loop
 * still needs it.
 */
#include "app/vault/vault_timers.h"

#include <span>
#include <system_error>

#include "app/pages/memory_pages.h"
#include "app/vault/vault_state.h"
#include "core/util/log.h"
#include "core/util/thread.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace {

constexpr std::string_view kVaultTimersLog = "sorvel_lib::commands::crypto";
// Idle time is checked once per tick, so a lock can come about this much later than its minutes
// say.
constexpr auto kTick = std::chrono::seconds(30);
constexpr int kCleanupTicks = 120;  // one hour

// Whole seconds from `stamp` to now; 0 when the stamp lies ahead or the clock reads before 1970.
std::uint64_t idle_secs(const VaultState& v, std::uint64_t stamp) {
  const std::int64_t now = v.clock().now().secs;
  // Both tests guard the unsigned subtraction: with now 100 and a stamp of 130, after the clock
  // was set back, it would wrap to a huge idle time and lock at once.
  if (now <= 0 || static_cast<std::uint64_t>(now) <= stamp) return 0;
  return static_cast<std::uint64_t>(now) - stamp;
}

// Brackets a timer thread's life for the sleeper.
struct SleeperPresence {
  explicit SleeperPresence(Sleeper& s) : s_(s) {}
  // Balances the `thread_started` of the launching method, on whichever path the loop returns.
  ~SleeperPresence() { s_.thread_ended(); }
  Sleeper& s_;
};

// Creates a named thread; an empty thread when the process has no thread left (the timer is
// then simply off, which the log says).
template <class Fn>
std::jthread spawn(std::string name, Fn fn) {
  try {
    // `name` is copied and not moved, as the handler below still prints it.
    return std::jthread([name, fn = std::move(fn)](std::stop_token st) mutable {
      core::set_thread_name(name);
      fn(st);
    });
  } catch (const std::system_error& e) {
    log::error(kVaultTimersLog, "Could not start the thread {}: {}", name, e.what());
    return {};
  }
}

}  // namespace

// The loops reach the thread bookkeeping through this, so the end of a loop and a re-arm from
// activity decide under one lock whether a thread still runs.
struct TimerAccess {
  static void auto_lock_loop(VaultThreads& t, VaultState& v, std::stop_token st) {
    SleeperPresence presence(v.sleeper());
    // Ends the thread unless activity armed the auto-lock again meanwhile.
    auto may_end = [&] {
      // A re-arm takes the same mutex. If the flag was armed before it, either this test sees it
      // and the thread stays, or the thread is already marked ended and the re-arm launches a new
      // one.
      std::lock_guard lock(t.mutex_);
      if (v.auto_lock_armed.load() && !st.stop_requested()) return false;
      t.auto_lock_running_ = false;
      return true;
    };
    // A thread started while the auto-lock is not armed ends here, so arming has to come before
    // the start.
    if (may_end()) return;
    for (;;) {
      if (!v.sleeper().sleep_for(kTick, st)) {
        std::lock_guard lock(t.mutex_);
        t.auto_lock_running_ = false;
        return;
      }
      if (!v.auto_lock_armed.load()) {
        if (may_end()) return;
        continue;
      }
      // The settings may have changed the minutes since the last look.
      const std::uint32_t minutes = t.lock_minutes().first;
      const std::uint64_t stamp = v.last_ui_activity.read();
      // Zero minutes means off, but the loop keeps running and picks up a later setting. With 5
      // minutes and a stamp of 1000, 1299 is too early and 1300 locks. The product is 64 bits
      // wide, so large settings do not overflow.
      if (minutes > 0 && stamp != 0 && idle_secs(v, stamp) >= std::uint64_t{minutes} * 60) {
        {
          std::lock_guard lock(t.mutex_);
          v.auto_lock_armed.store(false);
          t.auto_lock_running_ = false;
        }
        log::info(kVaultTimersLog, "Backend auto-lock: timeout reached after {}m", minutes);
        // Sent after the mutex is released, so the sink never runs while this loop holds it.
        v.emit("vault-auto-lock");
        return;
      }
    }
  }

  static void key_lock_loop(VaultThreads& t, VaultState& v, const std::function<void()>& key_lock,
                            std::stop_token st) {
    SleeperPresence presence(v.sleeper());
    auto end = [&] {
      std::lock_guard lock(t.mutex_);
      t.key_lock_running_ = false;
    };
    for (;;) {
      // Tested before the sleep to end at once when not armed, and again after it to notice a
      // disarm during the tick.
      if (!v.key_lock_armed.load() || !v.sleeper().sleep_for(kTick, st) ||
          !v.key_lock_armed.load())
        return end();
      const std::uint32_t minutes = t.lock_minutes().second;
      // The later stamp counts, so API use alone keeps the key: with UI at 1000, API at 1500 and
      // 10 minutes, the key goes from 2100 on. The auto-lock looks at the UI stamp only.
      const std::uint64_t last = std::max(v.last_ui_activity.read(), v.last_api_activity.read());
      if (minutes == 0 || last == 0 || idle_secs(v, last) < std::uint64_t{minutes} * 60) continue;
      log::info(kVaultTimersLog,
                "Key lock: zeroing master key after {}m without UI or API activity", minutes);
      // From here `start_key_lock` launches a new thread instead of counting on this one. `end`
      // has also released the mutex, so the callback may call the stop functions.
      end();
      key_lock();
      v.emit("vault-key-locked");
      v.key_lock_armed.store(false);
      return;
    }
  }

  static void cleanup_loop(VaultThreads& t, VaultState& v, const std::filesystem::path& root,
                           std::stop_token st) {
    SleeperPresence presence(v.sleeper());
    for (;;) {
      // 120 ticks of 30 seconds make 3600 seconds. The wait comes before the purge, so nothing is
      // deleted in the first hour after the start.
      for (int i = 0; i < kCleanupTicks; ++i) {
        if (!v.sleeper().sleep_for(kTick, st)) {
          std::lock_guard lock(t.mutex_);
          t.cleanup_running_ = false;
          return;
        }
      }
      // Read anew each round, so changed retention days apply from the next purge.
      const core::VaultConfig cfg = core::read_config(root);
      const std::size_t n = purge_expired_memory_pages(
                                root,
                                {cfg.memory_episodic_retention_days,
                                 cfg.memory_semantic_retention_days,
                                 cfg.memory_procedural_retention_days},
                                v.clock(), st)
                                .size();
      if (n > 0)
        log::info(kVaultTimersLog, "Agent memory TTL cleanup: deleted {} expired memories", n);
    }
  }
};

VaultThreads::~VaultThreads() { stop_all(); }

// Call with `mutex_` held, and let the returned handle go only after releasing it.
std::jthread VaultThreads::launch_auto_lock(VaultState& v) {
  // The old thread, if any, has marked itself ended and only returns; the caller joins it
  // once the lock is released.
  std::jthread old = std::move(auto_lock_);
  v.sleeper().thread_started();
  auto_lock_running_ = true;
  auto_lock_ = spawn("vault-auto-lock", [this, &v](std::stop_token st) {
    TimerAccess::auto_lock_loop(*this, v, st);
  });
  if (!auto_lock_.joinable()) {
    // Takes back what was set for the launch, so a later start can try again.
    auto_lock_running_ = false;
    v.sleeper().thread_ended();
  }
  return old;
}

void VaultThreads::start_auto_lock(VaultState& v, std::uint32_t minutes) {
  // Declared before the lock and so destroyed after it: the `jthread` destructor joins, which must
  // not happen under the mutex.
  std::jthread old;
  std::lock_guard lock(mutex_);
  auto_lock_minutes_ = minutes;
  if (minutes > 0 && !auto_lock_running_) old = launch_auto_lock(v);
}

// Uses the minutes stored last; zero keeps the auto-lock off even after activity.
void VaultThreads::rearm_auto_lock(VaultState& v) {
  std::jthread old;
  std::lock_guard lock(mutex_);
  if (auto_lock_minutes_ > 0 && !auto_lock_running_) old = launch_auto_lock(v);
}

void VaultThreads::set_lock_minutes(std::uint32_t auto_lock_minutes, std::uint32_t key_lock_minutes) {
  std::lock_guard lock(mutex_);
  auto_lock_minutes_ = auto_lock_minutes;
  key_lock_minutes_ = key_lock_minutes;
}

std::pair<std::uint32_t, std::uint32_t> VaultThreads::lock_minutes() const {
  std::lock_guard lock(mutex_);
  // A key lock without minutes of its own follows the auto-lock: 15 and 0 give 15 and 15, while 15
  // and 60 stay as they are.
  return {auto_lock_minutes_, key_lock_minutes_ > 0 ? key_lock_minutes_ : auto_lock_minutes_};
}

void VaultThreads::start_key_lock(VaultState& v, std::uint32_t minutes,
                                  std::function<void()> key_lock) {
  std::jthread old;
  {
    std::lock_guard lock(mutex_);
    key_lock_minutes_ = minutes;
    // The new minutes reach the running thread, but the new callback is dropped: the thread keeps
    // the one it was started with.
    if (key_lock_running_) return;
    old = std::move(key_lock_);
    v.sleeper().thread_started();
    key_lock_running_ = true;
    key_lock_ = spawn("vault-key-lock", [this, &v, fn = std::move(key_lock)](std::stop_token st) {
      TimerAccess::key_lock_loop(*this, v, fn, st);
    });
    if (!key_lock_.joinable()) {
      key_lock_running_ = false;
      v.sleeper().thread_ended();
    }
  }
}

void VaultThreads::start_memory_cleanup(VaultState& v, std::filesystem::path root) {
  std::jthread old;
  {
    std::lock_guard lock(mutex_);
    // A running cleanup keeps its root, so for another vault call `stop_memory_cleanup` first.
    if (cleanup_running_) return;
    old = std::move(cleanup_);
    v.sleeper().thread_started();
    cleanup_running_ = true;
    cleanup_ = spawn("vault-memory-ttl", [this, &v, root = std::move(root)](std::stop_token st) {
      TimerAccess::cleanup_loop(*this, v, root, st);
    });
    if (!cleanup_.joinable()) {
      cleanup_running_ = false;
      v.sleeper().thread_ended();
    }
  }
}

// The handle of a finished task stays in `once_` until a stop function joins it.
void VaultThreads::start_once(std::string name, std::function<void(std::stop_token)> task) {
  std::jthread t = spawn(std::move(name), [task = std::move(task)](std::stop_token st) { task(st); });
  if (!t.joinable()) return;
  std::lock_guard lock(mutex_);
  once_.push_back(std::move(t));
}

// Waits for the loop to end, so it must not be called from the cleanup thread itself.
void VaultThreads::stop_memory_cleanup() {
  std::jthread t;
  {
    std::lock_guard lock(mutex_);
    t = std::move(cleanup_);
  }
  if (t.joinable()) {
    t.request_stop();
    t.join();
  }
}

namespace {

// Stops and joins the threads, but for the calling one: the key-lock thread itself may be
// what stops the others, and it cannot join itself.
void stop_and_join(std::span<std::jthread> threads) {
  // All are asked before any is joined, so they wind down together. Empty handles pass through
  // both loops untouched.
  for (std::jthread& t : threads) t.request_stop();
  const auto self = std::this_thread::get_id();
  for (std::jthread& t : threads) {
    if (t.joinable() && t.get_id() == self) t.detach();
    else if (t.joinable()) t.join();
  }
}

}  // namespace

void VaultThreads::stop_once_tasks() {
  std::vector<std::jthread> once;
  {
    std::lock_guard lock(mutex_);
    once = std::move(once_);
    // A moved-from vector has no specified content; clearing makes it surely empty.
    once_.clear();
  }
  stop_and_join(once);
}

// May run twice, as the state's destructor calls it before `~VaultThreads` does; the second call
// finds only empty handles.
void VaultThreads::stop_all() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mutex_);
    threads = std::move(once_);
    once_.clear();
    threads.push_back(std::move(auto_lock_));
    threads.push_back(std::move(key_lock_));
    threads.push_back(std::move(cleanup_));
  }
  stop_and_join(threads);
}

// Tells whether the loop has marked its end; the thread itself may take a moment longer to return.
bool VaultThreads::auto_lock_running() const {
  std::lock_guard lock(mutex_);
  return auto_lock_running_;
}
bool VaultThreads::key_lock_running() const {
  std::lock_guard lock(mutex_);
  return key_lock_running_;
}
bool VaultThreads::memory_cleanup_running() const {
  std::lock_guard lock(mutex_);
  return cleanup_running_;
}

}  // namespace sorvel
