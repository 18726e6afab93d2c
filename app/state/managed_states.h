#pragma once
// The twelve managed states of the desktop application, each created empty at start-up. The
// subsystems that own them fill in their fields and operations; until then each holds only the
// lock and the "nothing here yet" slot that its owner describes. VaultState, GitState,
// SyncState, SyncV2Managed and SearchState are defined by their owners (app/vault/vault_state.h,
// app/git/git_state.h, app/git/sync_scheduler.h, app/sync/v2/sync_managed.h,
// app/search/search_state.h), and so are the local API's PairingState, LocalApiState,
// ApprovalManager, BrowserJobs and SecretReadLimiter (app/local_api).

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/local_api/approval.h"
#include "app/local_api/browser_jobs.h"
#include "app/local_api/pairing.h"
#include "app/local_api/rate_limit.h"
#include "app/local_api/server_state.h"
#include "app/search/search_state.h"

namespace sorvel {

class StateRegistry;

struct SyncV2Managed;  // hosted sync: app/sync/v2/sync_managed.h

// The SSH agent's listener (app/ssh_agent/server.h): its shutdown sender and its running flag,
// each behind its own lock, neither held while the other is taken. Its connections outlive a
// stop of the listener; `closing` is asked to stop only when the process ends them (serve
// mode's end): they answer nothing more, and key listings stop opening keys.
struct SshAgentState {
  std::mutex shutdown_mutex;
  std::optional<ShutdownSender> shutdown;  // guarded by shutdown_mutex
  std::mutex running_mutex;
  bool running = false;  // guarded by running_mutex; true from a start until the listener ends
  std::stop_source closing;

  bool is_running();
};

struct InboxState {  // watcher not running
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  // Counts the watcher starts: a thread whose start is not the latest stops even when a new
  // unlock has set the flag again before it looked.
  std::shared_ptr<std::atomic<std::uint64_t>> generation =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

// Creates the twelve states empty and registers them in start-up order (GitState and
// SyncState are the real ones of app/git; creating GitState starts "git-batch-flush";
// SyncV2Managed is handed GitState for the commit lock its engines apply under). A type
// registered twice is a start-up error, answered with its text.
std::expected<void, std::string> register_managed_states(StateRegistry& registry);

}  // namespace sorvel
