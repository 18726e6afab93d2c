#include "app/vault/vault_lock.h"

#include "app/git/git_state.h"
#include "app/git/sync_scheduler.h"
#include "app/pages/passkeys/passkey_store.h"
#include "app/ssh_keys/keys.h"

namespace sorvel {

const std::shared_ptr<const VaultHooks>& no_vault_hooks() {
  static const std::shared_ptr<const VaultHooks> none = std::make_shared<const VaultHooks>();
  return none;
}

void lock_vault(VaultState& vault) { vault.auto_lock_armed.store(false); }

void touch_activity(VaultState& vault) {
  vault.touch(vault.last_ui_activity);
  if (vault.auto_lock_armed.load()) return;
  if (!vault.master_key()) return;  // the copy is zeroed as it goes
  vault.auto_lock_armed.store(true);
  vault.threads.rearm_auto_lock(vault);
}

core::VaultResult<void> key_lock_vault(VaultState& vault, const VaultServices& s) {
  KeyLockStates k;
  k.key_lock_timer_running = &vault.key_lock_armed;
  k.refuse_pending_approvals = s.hooks->refuse_pending_approvals;
  k.clear_read_limiter = s.hooks->clear_read_limiter;
  k.stop_inbox = s.hooks->stop_inbox;
  k.close_search_index = s.hooks->close_index;
  k.sync = s.sync.get();
  k.git = s.git.get();
  k.master_key = vault.master_key_cell.get();
  k.group_key = vault.group_key_cell.get();
  // First, while nothing here holds the commit lock that the auto-sync task it stops may be
  // waiting for.
  if (s.hooks->forget_sync_keys) s.hooks->forget_sync_keys();
  // Retention of agent memory needs the open vault; it starts again with the next unlock.
  vault.threads.stop_memory_cleanup();
  // No rotation check or trash purge goes on reading pages, with a copy of the key, once the
  // keys are gone; the next unlock starts them again.
  vault.threads.stop_once_tasks();
  auto flushed = flush_sync_on_quit(k);
  // The claim stays: the local API still writes pages without a key (a folder rename rewrites
  // every page below it), so no other process may open the vault until this one leaves it.
  // Emptied even when the flush failed: the keys it was read with are gone either way.
  vault.ssh_key_cache->clear();
  vault.passkey_index->clear();
  if (!flushed) return std::unexpected(core::VaultError::lock());
  return {};
}

}  // namespace sorvel
