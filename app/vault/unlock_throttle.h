#pragma once
// The one failed-unlock throttle of the process. After five failed or unfinished attempts each
// new attempt waits 2^(n-5) seconds after the previous one (n failures plus attempts in flight),
// at most 1024 s. The failure count and the last attempt's time live in the vault's
// `.zuzovidodod/brute_force.json`, so a restart does not reset them; file problems are never
// reported and the throttle then works from memory.
//
// Calling order of a password check: begin_attempt (refused: return its error), check, then
// record_failure or reset; the Attempt releases itself on every path.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/git/poison_mutex.h"
#include "core/util/clock.h"
#include "core/vault/vault_error.h"

namespace sorvel {

// The record of `brute_force.json`.
struct PersistedBruteForce {
  std::uint32_t failed_attempts = 0;
  std::optional<std::uint64_t> last_attempt_epoch_secs;

  // Two-space pretty JSON, the two keys in order, no final line break.
  std::string to_json() const;
  // An object (unknown keys skipped, `last_attempt_epoch_secs` optional, a key given twice
  // refused) or an array of the two values; none when unreadable.
  static std::optional<PersistedBruteForce> parse(std::string_view text);
};

class UnlockThrottle {
 public:
  explicit UnlockThrottle(std::shared_ptr<const core::Clock> clock);
  UnlockThrottle(const UnlockThrottle&) = delete;
  UnlockThrottle& operator=(const UnlockThrottle&) = delete;

  // An attempt in flight; ends it when released.
  class Attempt {
   public:
    Attempt(Attempt&& o) noexcept : t_(o.t_) { o.t_ = nullptr; }
    Attempt& operator=(Attempt&&) = delete;
    ~Attempt() { finish(); }
    void finish();  // ends the attempt now (idempotent)

   private:
    friend class UnlockThrottle;
    explicit Attempt(UnlockThrottle* t) : t_(t) {}
    UnlockThrottle* t_;
  };

  // TooManyAttempts with the seconds still to wait, or Lock when the lock is poisoned.
  core::VaultResult<Attempt> begin_attempt();
  void record_failure();  // one failure more, persisted
  void reset();           // after a right password, persisted
  // Points the throttle at `root` and takes the failure count (and a past last attempt) from
  // its file. Only unlocking calls it.
  void load(const std::filesystem::path& root);

  std::uint32_t failed_attempts() const;
  std::uint32_t in_flight() const;
  PoisonMutex& lock() { return lock_; }  // for tests of a poisoned throttle

 private:
  void persist();  // under lock_
  void finish_attempt();

  mutable PoisonMutex lock_;
  std::shared_ptr<const core::Clock> clock_;
  std::optional<std::filesystem::path> vault_dir_;
  std::optional<std::chrono::steady_clock::time_point> last_attempt_;
  std::uint32_t failed_attempts_ = 0;
  std::uint32_t in_flight_ = 0;
};

// Seconds an attempt must wait after the last one with n failed or unfinished attempts.
std::uint64_t throttle_wait_seconds(std::uint32_t n);

}  // namespace sorvel
