#pragma once
// Locking in two stages. `lock_vault` only disarms the auto-lock: root and keys stay, so the
// local API, the SSH agent and sync keep working. The key lock (`key_lock_vault`, and the
// key-lock thread, which does exactly the same) ends session and waiting approvals, clears
// the secret-read limiter, stops the inbox watcher and the agent-memory cleanup, flushes and
// stops remote-git sync, commits a pending batch, closes the search index and zeroes both keys.
// No lock clears the vault root.

#include <memory>

#include "app/state/managed_states.h"
#include "app/vault/vault_state.h"
#include "core/vault/vault_error.h"

namespace sorvel {

// The other managed states that opening a vault and its key lock reach; a null one is skipped.
struct VaultServices {
  std::shared_ptr<SearchState> search;
  std::shared_ptr<GitState> git;
  std::shared_ptr<SyncState> sync;
  std::shared_ptr<ApprovalManager> approvals;
  std::shared_ptr<SecretReadLimiter> limiter;
  std::shared_ptr<InboxState> inbox;
};

void lock_vault(VaultState& vault);
// Stamps interface activity; with a key held, arms the auto-lock again and starts its thread
// when none runs.
void touch_activity(VaultState& vault);
// Lock ("internal lock error") when a key cell's lock is poisoned; the steps before have
// taken effect and both keys are zeroed all the same.
core::VaultResult<void> key_lock_vault(VaultState& vault, const VaultServices& services);

}  // namespace sorvel
