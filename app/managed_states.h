#pragma once
// The twelve managed states of the application, made where they are wired: at start-up, each
// created empty and registered in the registry of app/state/. Each is defined by the subsystem
// that owns it: VaultState (app/vault/vault_state.h), GitState and SyncState (app/git/),
// SyncV2Managed (app/sync/v2/sync_managed.h), SearchState (app/search/search_state.h),
// InboxState (app/inbox/inbox_watcher.h), and the local API's PairingState, LocalApiState,
// ApprovalManager, BrowserJobs, SecretReadLimiter and SshAgentState (app/local_api/).

#include <expected>
#include <string>

namespace sorvel {

class StateRegistry;

// Creates the twelve states empty and registers them in start-up order (GitState and
// SyncState are the real ones of app/git; creating GitState starts "git-batch-flush";
// SyncV2Managed is handed GitState for the commit lock its engines apply under). A type
// registered twice is a start-up error, answered with its text.
std::expected<void, std::string> register_managed_states(StateRegistry& registry);

// The end of the process, while the async runtime still runs: stops the local API and the SSH
// agent (waiting a few seconds for each to finish what it serves) and the remote-git sync loop.
// The states hold timers and tasks of the runtime, so they must go before it does. Then the
// batch still pending is committed, waiting as long again at most.
void end_managed_states(StateRegistry& registry);

}  // namespace sorvel
