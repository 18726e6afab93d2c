#pragma once
// The git sync scheduler's settings and the key-lock flush.
//
// No operation of the system starts a git sync worker or installs a backend: configuring only
// validates the backend name and stops whatever runs. The key lock ends the vault's
// background work, commits the pending batch and zeroes both keys.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/git/git_error.h"
#include "app/git/git_state.h"
#include "app/git/history.h"
#include "app/git/poison_mutex.h"
#include "core/util/secret.h"

namespace sorvel {

// What a git sync backend offers; no implementation is installed anywhere.
class GitSyncBackend {
 public:
  virtual ~GitSyncBackend() = default;
  virtual std::string status() = 0;
  virtual void flush(const std::string& target) = 0;  // result ignored by the key lock
  virtual void sync(const std::string& target) = 0;
};

struct SyncWorkerControl {
  PoisonMutex lock;
  bool stop_requested = false;  // guarded by lock
};

// The scheduler's slots of the sync state; all but `running` under `lock`.
struct SyncState {
  PoisonMutex lock;
  std::optional<std::string> target;
  std::shared_ptr<GitSyncBackend> backend;
  std::shared_ptr<SyncWorkerControl> control = std::make_shared<SyncWorkerControl>();
  std::optional<std::thread> worker;
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
};

// The scheduler's failure text: "lock poisoned", "sync not configured",
// "sync backend not supported: {}".
struct SchedulerError {
  std::string text;
  std::string message() const { return text; }
};

std::expected<void, SchedulerError> start_git_scheduler(SyncState& sync, std::string_view backend);
// `vault_root` as VaultState holds it; the URL and the interval have no effect.
std::expected<void, SchedulerError> configure_sync_scheduler(
    std::string_view backend, const std::optional<std::string>& remote_url,
    std::optional<std::uint32_t> interval_secs, const VaultRoot& vault_root, SyncState& sync);
void stop_sync_scheduler(SyncState& sync);

// A key buffer of VaultState behind its own lock.
struct KeySlot {
  PoisonMutex lock;
  std::optional<core::SecretBytes> key;
};

// The parts of the other managed states the key lock works on. The hooks stand for the
// states' own operations; an absent hook or pointer skips that step.
struct KeyLockStates {
  std::atomic<bool>* key_lock_timer_running = nullptr;  // VaultState's key-lock timer flag
  std::function<void()> refuse_pending_approvals;      // ApprovalManager: clear and refuse all
  std::function<void()> clear_read_limiter;            // SecretReadLimiter
  std::atomic<bool>* inbox_running = nullptr;          // InboxState
  SyncState* sync = nullptr;
  GitState* git = nullptr;
  std::function<void()> close_search_index;            // SearchState
  KeySlot* master_key = nullptr;
  KeySlot* group_key = nullptr;
};

// The key lock. Both keys are zeroed and dropped on every way out: when a key's lock is
// poisoned (then answered "internal lock error") and when a step throws (logged; the other
// steps still run).
GitResult<void> flush_sync_on_quit(KeyLockStates& states);

}  // namespace sorvel
