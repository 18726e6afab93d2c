#pragma once
// Locking in two stages. `lock_vault` only disarms the auto-lock: root and keys stay, so the
// local API, the SSH agent and sync keep working. The key lock (`key_lock_vault`, and the
// key-lock thread, which does exactly the same) ends session and waiting approvals, clears
// the secret-read limiter, stops the inbox watcher and the agent-memory cleanup, flushes and
// stops remote-git sync, commits a pending batch, closes the search index and zeroes both keys.
// No lock clears the vault root or frees the vault for other Sorvel processes (open_lock.h).

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>

#include "app/search/search_state.h"
#include "app/vault/vault_state.h"
#include "core/util/clock.h"
#include "core/util/secret.h"
#include "core/vault/vault_config.h"
#include "core/vault/vault_error.h"

namespace sorvel {

struct Page;

// Where the vault search service, the inbox and the local API plug into the openings, the key
// lock and the page commands. Their owners set them when the services are gathered for a command
// (commands::vault_services_of); an empty hook is skipped, and a page written meanwhile is
// found again by the next index rebuild. None of them may fail its caller: they log.
struct VaultHooks {
  // Opens the vault's index (rebuilding it when damaged) once a vault is opened.
  std::function<void(const std::filesystem::path& root)> open_index;
  // Closes it at the key lock.
  std::function<void()> close_index;
  // At the key lock: hosted sync drops its engine, whose copy of the group key goes with it.
  std::function<void()> forget_sync_keys;
  // A page was written: the page with its content in plain text (secret bodies and a whole
  // encrypted body are the index's to leave out).
  std::function<void(const Page& page)> index_page;
  // A page left the vault: its id.
  std::function<void(std::string_view page_id)> unindex_page;
  // After an unlock: the inbox watcher of the vault, taking over its own copy of the key.
  std::function<void(const std::filesystem::path& root, core::SecretBytes master_key)> start_inbox;
  // Ends the inbox watcher (within about a second): at the key lock, and before a vault is
  // opened or its keys closed.
  std::function<void()> stop_inbox;
  // After an unlock, on a one-shot task of the vault that a vault switch and the key lock stop
  // (its `stop`): the rotation reminders over the vault's secret blocks, with a copy of the key.
  std::function<void(const std::filesystem::path& root, core::SecretBytes master_key,
                     const core::Clock& clock, std::stop_token stop)>
      check_rotation;
  // At the key lock: the local API refuses every approval still waiting and ends the approved
  // session, and forgets the secret reads it counted.
  std::function<void()> refuse_pending_approvals;
  std::function<void()> clear_read_limiter;
  // After an unlock: the local API, the SSH agent and the move of legacy API tokens, each when
  // the settings ask for it.
  std::function<void(const std::filesystem::path& root, const core::VaultConfig& settings)>
      start_local_services;
};

// The shared empty set.
const std::shared_ptr<const VaultHooks>& no_vault_hooks();

// The other managed states that opening a vault and its key lock reach; a null one is skipped.
struct VaultServices {
  std::shared_ptr<SearchState> search;
  std::shared_ptr<GitState> git;
  std::shared_ptr<SyncState> sync;
  std::shared_ptr<const VaultHooks> hooks = no_vault_hooks();  // never null
};

void lock_vault(VaultState& vault);
// Stamps interface activity; with a key held, arms the auto-lock again and starts its thread
// when none runs.
void touch_activity(VaultState& vault);
// Lock ("internal lock error") when a key cell's lock is poisoned; the steps before have
// taken effect and both keys are zeroed all the same.
core::VaultResult<void> key_lock_vault(VaultState& vault, const VaultServices& services);

}  // namespace sorvel
