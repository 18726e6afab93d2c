#pragma once
// The three ways a vault is opened — unlocking with the master password, creating a vault, and
// the recovery-key reset — and the set-up screens' folder checks. Every opening first ends the
// background work of the vault open before it (its threads and its inbox watcher), then stores
// both keys and the root; if a store fails, no key is left beside another vault's root. All
// three then start the same background work of an open vault (open_unlocked_vault).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/vault/vault_lock.h"
#include "app/vault/vault_state.h"
#include "core/util/secret.h"
#include "core/vault/vault_config.h"
#include "core/vault/vault_error.h"

namespace sorvel {

// The opening steps shared by all three: ends the previous vault's threads and inbox watcher,
// stores the keys and the root, and points the history at the vault.
core::VaultResult<void> open_vault_keys(VaultState& vault, const VaultServices& services,
                                        const std::filesystem::path& root,
                                        core::SecretBytes master_key, core::SecretBytes group_key);

// A restore's opening before its pull: the claim of `root` (kept when open_unlocked_vault then
// finishes the opening with the vault's real keys and settings), then the opening steps with
// the keys known so far (a restore from the account knows no master key yet), except that the
// work tree is not followed, no batch is kept for the vault and the history holds no key to seal
// with: nothing of the vault's own is committed before the account's versions are in.
core::VaultResult<void> open_vault_for_pull(VaultState& vault, const VaultServices& services,
                                            const std::filesystem::path& root,
                                            std::optional<core::SecretBytes> master_key,
                                            core::SecretBytes group_key);

// The undoing of open_vault_keys for a vault that could not be made whole: its threads end, its
// index closes, both keys are zeroed and no root is left.
void close_vault_keys(VaultState& vault, const VaultServices& services);

// The inbox watcher of the opened vault (the hook's), with its own copy of the master key.
void start_vault_inbox(VaultState& vault, const VaultServices& services, const std::filesystem::path& root);

// `config_dir` is the application's configuration directory (none: the vault is not
// remembered in last-vault.txt).
core::VaultResult<void> unlock_vault(VaultState& vault, const VaultServices& services,
                                     core::SecretString password, std::string_view vault_dir,
                                     const std::optional<std::filesystem::path>& config_dir);

// What every opening does once both keys are derived and the identity checked: the opening
// steps, then the remote-git scheduler, last-vault.txt, help pages, .gitignore, the local
// services the settings ask for, and the background work of an open vault (the timers, the
// inbox). Unlocking and the recovery then mark an existing vault's setup seen. A restore installs
// no help pages (`help_pages` false): its history is the account's.
core::VaultResult<void> open_unlocked_vault(VaultState& vault, const VaultServices& services,
                                            const std::filesystem::path& root,
                                            core::SecretBytes master_key, core::SecretBytes group_key,
                                            const core::VaultConfig& settings,
                                            const std::optional<std::filesystem::path>& config_dir,
                                            bool help_pages = true);

// The new vault's recovery key.
core::VaultResult<core::SecretString> create_vault(VaultState& vault, const VaultServices& services,
                                                   core::SecretString password,
                                                   std::string_view vault_dir);

std::string suggest_default_vault_dir();
// "empty", "vault", "damaged" or "not_empty".
std::string inspect_vault_dir(std::string_view path);
bool vault_exists_at(std::string_view path);

// Starts the remote-git scheduler for the backend; a failure is only logged.
void start_git_scheduler_or_warn(std::string_view backend, SyncState* sync);

}  // namespace sorvel
