#pragma once
// The git sync scheduler's settings and the key-lock flush.
//
// No operation of the system starts a git sync worker or installs a backend: configuring only
// validates the backend name and stops whatever runs. The key lock ends the vault's
// background work, commits the pending batch and zeroes both keys.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/git/git_error.h"
#include "app/git/git_state.h"
#include "app/git/history.h"
#include "app/git/poison_mutex.h"
#include "core/sync/sync_error.h"
#include "core/util/secret.h"

namespace sorvel {

enum class RemoteSyncState : std::uint8_t { Idle = 0, Pushing = 1, Pulling = 2, Error = 3, Disabled = 4 };
std::string_view remote_sync_state_word(RemoteSyncState s);  // "idle", ..., "disabled"

struct RemoteSyncStatus {
  std::string backend = "none";
  RemoteSyncState state = RemoteSyncState::Disabled;
  std::optional<std::string> last_sync;  // RFC 3339, UTC
  std::optional<std::string> last_error;
  std::uint32_t pending_conflicts = 0;
};

struct RemoteSyncConflict {
  std::string path;
  std::string local_content;
  std::string remote_content;
};

struct RemoteSyncOutcome {
  bool success = false;
  std::uint32_t files_changed = 0;
  std::vector<RemoteSyncConflict> conflicts;
  std::string message;
};

enum class ConflictResolution : std::uint8_t { KeepLocal = 0, KeepRemote = 1, KeepBoth = 2 };

// What a remote-git backend offers; no implementation is installed anywhere. Each call blocks.
class RemoteSyncBackend {
 public:
  virtual ~RemoteSyncBackend() = default;
  virtual void reserved() {}  // a slot that nothing calls
  virtual core::SyncResult<RemoteSyncOutcome> push(const std::string& remote_url) = 0;
  virtual core::SyncResult<RemoteSyncOutcome> pull(const std::string& remote_url) = 0;
  virtual RemoteSyncStatus status() = 0;
  virtual core::SyncResult<void> resolve_conflict(const std::string& remote_url, const std::string& path,
                                                  ConflictResolution resolution) = 0;
};

struct SyncWorkerControl {
  PoisonMutex lock;
  bool stop_requested = false;  // guarded by lock
};

// The scheduler's slots of the sync state; all but `running` under `lock`.
struct SyncState {
  PoisonMutex lock;
  std::optional<std::string> target;
  std::shared_ptr<RemoteSyncBackend> backend;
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
  SharedPoisonMutex lock;  // shared by the readers that copy the key out
  std::optional<core::SecretBytes> key;
};

// The parts of the other managed states the key lock works on. The hooks stand for the
// states' own operations; an absent hook or pointer skips that step.
struct KeyLockStates {
  std::atomic<bool>* key_lock_timer_running = nullptr;  // VaultState's key-lock timer flag
  std::function<void()> refuse_pending_approvals;      // ApprovalManager: clear and refuse all
  std::function<void()> clear_read_limiter;            // SecretReadLimiter
  std::function<void()> stop_inbox;                    // InboxState: clears its run flag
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
