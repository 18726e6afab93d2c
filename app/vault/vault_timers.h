#pragma once
// The background threads of an open vault, owned by its VaultState: the auto-lock thread
// (tells the interface to lock after `auto_lock_minutes` without interface activity), the
// key-lock thread (key-locks after `key_lock_minutes` without interface or local API activity),
// the agent-memory cleanup thread (hourly, while the vault is open) and the one-shot
// rotation check and trash purge of an unlock. Each wakes every 30 seconds on the vault's
// clock; stopping a thread wakes it at once.
//
// Switching vaults (and the key lock, for the cleanup) stops and joins the previous threads,
// so none of them keeps working on a vault that is no longer the open one. Every thread looks
// at its stop request between files, so stopping them waits for one file at most, never for a
// whole scan of the vault.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sorvel {

struct VaultState;

class VaultThreads {
 public:
  VaultThreads() = default;
  ~VaultThreads();  // stops and joins every thread
  VaultThreads(const VaultThreads&) = delete;
  VaultThreads& operator=(const VaultThreads&) = delete;

  // Sets up the timers of a newly unlocked vault: the auto-lock after `auto_lock_minutes`
  // (0 = off) and the key lock after `key_lock_minutes` (0 = the auto-lock's minutes); the
  // flags must already be set, and the auto-lock's minutes first. `key_lock` is what the
  // key-lock thread does when it fires.
  void start_auto_lock(VaultState& vault, std::uint32_t minutes);
  void start_key_lock(VaultState& vault, std::uint32_t minutes, std::function<void()> key_lock);
  // The settings' minutes changed: running timers use them from their next look, counted from
  // the last activity. A timer that is not running does not start.
  void set_lock_minutes(std::uint32_t auto_lock_minutes, std::uint32_t key_lock_minutes);
  // The auto-lock's minutes and the key lock's, its fallback applied.
  std::pair<std::uint32_t, std::uint32_t> lock_minutes() const;
  void start_memory_cleanup(VaultState& vault, std::filesystem::path root);
  // A one-shot task of the open vault (rotation check, trash purge). The task looks at its
  // stop token between files and leaves nothing half written when it ends early.
  void start_once(std::string name, std::function<void(std::stop_token)> task);

  // With the auto-lock armed again by activity: starts the auto-lock thread when none runs
  // (the minutes of the last unlock). Call with `auto_lock_armed` already set.
  void rearm_auto_lock(VaultState& vault);

  void stop_memory_cleanup();  // the key lock
  // The one-shot tasks: the key lock, and an unlock before its key derivation.
  void stop_once_tasks();
  void stop_all();  // a vault switch, and the end of the process

  bool auto_lock_running() const;
  bool key_lock_running() const;
  bool memory_cleanup_running() const;

 private:
  friend struct TimerAccess;
  std::jthread launch_auto_lock(VaultState& vault);  // under mutex_; gives the old thread

  mutable std::mutex mutex_;
  std::uint32_t auto_lock_minutes_ = 0;  // under mutex_, as the settings last said
  std::uint32_t key_lock_minutes_ = 0;   // under mutex_; 0 = the auto-lock's minutes
  bool auto_lock_running_ = false;  // under mutex_; cleared by the thread as it ends
  bool key_lock_running_ = false;
  bool cleanup_running_ = false;
  std::jthread auto_lock_;
  std::jthread key_lock_;
  std::jthread cleanup_;
  std::vector<std::jthread> once_;
};

}  // namespace sorvel
