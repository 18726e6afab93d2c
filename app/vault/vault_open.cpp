/*
 * Takes a vault from a password and a folder to an open, running state, and back to closed.
 * `unlock_vault` reads the key file and repairs the identity in the settings; `create_vault`
 * writes a new vault; both then hand their keys to `open_unlocked_vault`. That claims the folder,
 * runs `open_steps`, and only then starts schedulers, local services and timers. `open_steps`
 * stops the old vault's threads before it replaces keys and root, so no worker sees a mix of two
 * vaults. A restore claims the folder and runs the same steps without following the work tree, and
 * `close_vault_keys` undoes them.
 */
#include "app/vault/vault_open.h"

#include <sys/stat.h>

#include <system_error>

#include "app/git/git_state.h"
#include "app/git/gitignore.h"
#include "app/git/outside_changes.h"
#include "app/git/restore.h"
#include "app/git/sync_scheduler.h"
#include "app/pages/listing.h"
#include "app/pages/memory_reads.h"
#include "app/pages/trash.h"
#include "app/pages/passkeys/passkey_store.h"
#include "app/ssh_keys/keys.h"
#include "app/vault/help_pages.h"
#include "app/vault/last_vault.h"
#include "app/vault/vault_init.h"
#include "app/vault/vault_paths.h"
#include "core/crypto/key_file.h"
#include "core/pages/text.h"
#include "core/util/log.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace fs = std::filesystem;
using core::VaultError;
using core::VaultResult;

namespace {

constexpr std::string_view kVaultOpenLog = "sorvel_lib::commands::crypto";

// Nothing is asked of the guard, so the key goes whatever state the lock reports. The failure path
// of `open_steps` relies on this: it also drops the cell whose store has just failed.
void vault_open_drop_key(const SecretCell& cell) {
  auto guard = cell->lock.lock();
  cell->key.reset();
}

// Starts what an unlocked vault runs in the background: the timers, the agent-memory
// retention, the rotation check and the trash purge.
void start_background(VaultState& v, const VaultServices& s, const fs::path& root,
                      const core::VaultConfig& cfg) {
  // The opening itself counts as activity. Stamped before either timer starts, so an old stamp
  // from the previous vault cannot make the first check lock at once.
  v.touch(v.last_ui_activity);
  const std::uint32_t m = cfg.auto_lock_minutes;
  if (m > 0) v.auto_lock_armed.store(true);
  v.threads.start_auto_lock(v, m);
  // A key-lock time of 0 falls back to the auto-lock time: 10 and 0 minutes give 10 for both, 5
  // and 30 stay as they are, and 0 and 0 leave the key lock unarmed with no thread.
  const std::uint32_t k = cfg.key_lock_minutes > 0 ? cfg.key_lock_minutes : m;
  if (k > 0) {
    v.key_lock_armed.store(true);
    // `s` is captured by value, so its shared pointers keep search, git, sync and hooks alive for
    // as long as the thread may lock. `v` is a reference and has to outlive its threads.
    v.threads.start_key_lock(v, k, [&v, s] { (void)key_lock_vault(v, s); });
  }
  v.threads.start_memory_cleanup(v, root);
  auto key = s.hooks->check_rotation ? v.master_key() : std::nullopt;
  if (key) {
    // The shared pointer lets the closure be copied without duplicating the key bytes. The run
    // moves the key out, so the task is good for one run.
    v.threads.start_once("vault-rotation", [check = s.hooks->check_rotation, root,
                                            key = std::make_shared<core::SecretBytes>(std::move(*key)),
                                            clock = v.clock_ptr()](std::stop_token st) mutable {
      check(root, std::move(*key), *clock, st);
    });
  }
  // Needs no key, so it starts even when the master key cannot be read. `root` is copied because
  // the caller's reference may be gone when the task runs.
  v.threads.start_once("vault-trash-purge", [root, clock = v.clock_ptr()](std::stop_token st) {
    purge_expired_trash(root, *clock, st);
  });
  start_vault_inbox(v, s, root);
}

}  // namespace

// With no hook set, or no master key to read, no watcher starts and nothing is reported.
void start_vault_inbox(VaultState& v, const VaultServices& s, const fs::path& root) {
  if (!s.hooks->start_inbox) return;
  if (auto key = v.master_key()) s.hooks->start_inbox(root, std::move(*key));
}

// A null `sync` is skipped, as for the other optional services.
void start_git_scheduler_or_warn(std::string_view backend, SyncState* sync) {
  if (sync == nullptr) return;
  if (auto r = start_git_scheduler(*sync, backend); !r)
    log::warn("sorvel_lib::commands::sync", "Failed to start sync: {}", r.error().message());
}

// The read counts agents' reads left pending go to the file before the vault is left.
static void flush_memory_reads_or_warn(const fs::path& root) {
  // The caller carries on after a failed write, so lost counts do not keep a vault from being
  // switched or closed.
  if (auto r = flush_memory_reads(root); !r)
    log::warn("sorvel_lib::pages::memory", "[memory] read stats write failed: {}", r.error().message);
}

namespace {

// The opening steps. Without `follow` (a restore before its pull) no master key need be known
// yet, the work tree is not followed, the batch holds no vault and the history no key to seal
// with.
VaultResult<void> open_steps(VaultState& v, const VaultServices& s, const fs::path& root,
                             std::optional<core::SecretBytes> master, core::SecretBytes group,
                             bool follow) {
  // Nothing of the vault open before may go on beside this one: not its timers, not its
  // cleanup, not an inbox watcher holding its key.
  v.threads.stop_all();
  // Cleared once the threads are gone; `start_background` arms them again from the new vault's own
  // settings.
  v.auto_lock_armed.store(false);
  v.key_lock_armed.store(false);
  if (s.hooks->stop_inbox) s.hooks->stop_inbox();
  // Drops both keys, not only the one that failed: when the group key's store fails, the new
  // master key is already in its cell while the root is still the old vault's.
  auto fail = [&] {
    vault_open_drop_key(v.master_key_cell);
    vault_open_drop_key(v.group_key_cell);
    return std::unexpected(VaultError::lock());
  };
  if (master) {
    if (!v.store_master_key(std::move(*master))) return fail();
  } else {
    // Emptied rather than left alone, since the cell may still hold the previous vault's key.
    vault_open_drop_key(v.master_key_cell);
  }
  if (!v.store_group_key(std::move(group))) return fail();
  // Has to run before `set_root`, while `vault_path()` still names the vault being left. Reopening
  // the same root keeps the page list and the tree watch; with no vault open the two differ, so
  // both are dropped and there is nothing to flush.
  if (auto open = v.vault_path(); open != root) {
    if (open) flush_memory_reads_or_warn(*open);
    v.page_list_cache->clear();
    v.drop_tree_watch();
  }
  // Emptied even when the root stays the same, because their entries were read with keys that have
  // just been replaced.
  v.ssh_key_cache->clear();
  v.passkey_index->clear();
  // From here `vault_path()` names the new vault, whose keys are already in their cells.
  if (!v.set_root(root)) return fail();
  if (s.hooks->open_index) s.hooks->open_index(root);
  if (s.git) {
    // Comes first, so that the work tree followed below is the one left after the undoing.
    undo_interrupted_reset(root, *s.git);
    if (!follow) s.git->clear_vault_path();
    // Without `follow`, the null watch and the absent key overwrite what the previous vault left
    // in the git state, which outlives a switch.
    follow_work_tree(*s.git, follow ? v.tree_watch() : nullptr);
    hold_seal_key(*s.git, follow ? v.master_key() : std::nullopt);
  }
  return {};
}

}  // namespace

// Does not claim `root` itself; `open_unlocked_vault` does so just before the call.
VaultResult<void> open_vault_keys(VaultState& v, const VaultServices& s, const fs::path& root,
                                  core::SecretBytes master, core::SecretBytes group) {
  return open_steps(v, s, root, std::move(master), std::move(group), true);
}

VaultResult<void> open_vault_for_pull(VaultState& v, const VaultServices& s, const fs::path& root,
                                      std::optional<core::SecretBytes> master,
                                      core::SecretBytes group) {
  // A refused claim returns before the opening steps, so the keys and threads of the vault open
  // until now are untouched.
  if (auto claimed = v.open_claim.hold(root); !claimed) return claimed;
  return open_steps(v, s, root, std::move(master), std::move(group), false);
}

// The order carries the meaning: threads end before the keys they use, read counts are flushed
// while the root is still known, and the claim is released only once the index is closed and both
// keys are gone.
void close_vault_keys(VaultState& v, const VaultServices& s) {
  v.threads.stop_all();
  if (auto open = v.vault_path()) flush_memory_reads_or_warn(*open);
  v.auto_lock_armed.store(false);
  v.key_lock_armed.store(false);
  if (s.hooks->stop_inbox) s.hooks->stop_inbox();
  if (s.hooks->close_index) s.hooks->close_index();
  vault_open_drop_key(v.master_key_cell);
  vault_open_drop_key(v.group_key_cell);
  if (s.git) hold_seal_key(*s.git, std::nullopt);
  v.ssh_key_cache->clear();
  v.passkey_index->clear();
  v.drop_tree_watch();
  v.open_claim.release();
  auto guard = v.root_lock.lock();
  v.vault_root.reset();
}

// A failure before `open_unlocked_vault` leaves the currently open vault with its keys, root and
// timers; at most its one-shot tasks have ended.
VaultResult<void> unlock_vault(VaultState& v, const VaultServices& s, core::SecretString password,
                               std::string_view vault_dir,
                               const std::optional<fs::path>& config_dir) {
  const fs::path root = expand_tilde(vault_dir);
  if (auto r = require_vault_key_file(root); !r) return std::unexpected(r.error());
  v.unlock_throttle.load(root);
  // Asked before the key file is read, so a refused attempt costs no key derivation, and the right
  // password is refused as well while a wait is running.
  auto attempt = v.unlock_throttle.begin_attempt();
  if (!attempt) return std::unexpected(attempt.error());
  // The open vault's rotation check and trash purge end now (at their next file), not when
  // the keys are stored: running beside the two key derivations, they would slow them down.
  v.threads.stop_once_tasks();
  auto master = core::read_key_file(password.view(), root / ".zuzovidodod" / "vault.key");
  if (!master) {
    // Any failure to read the key file counts as an attempt, since damaged data and a wrong
    // password give the same error.
    v.unlock_throttle.record_failure();
    return std::unexpected(VaultError::crypto(master.error()));
  }
  // The password is proved at this point, so the count is cleared even if the opening below fails.
  v.unlock_throttle.reset();

  core::VaultConfig cfg = core::read_config(root);
  const std::string tag = core::recovery_check_tag(master->span());
  // The password has just opened the key file, so the tag of that key decides and the settings
  // follow it. A missing tag also differs and is filled in without a warning; when id and tag are
  // both right, the file is not written.
  if (!cfg.vault_id || cfg.master_key_verify != tag) {
    auto updated = core::update_config(root, [&](core::VaultConfig& c) {
      ensure_vault_id(c);
      if (c.master_key_verify && *c.master_key_verify != tag) {
        log::warn(kVaultOpenLog,
                  "config.json held a master_key_verify from another key; replaced it with the "
                  "hash of the key that opened this vault. If sync or biometrics were set up "
                  "while it was wrong, the vault id may be wrong too");
      }
      c.master_key_verify = tag;
    });
    // The unlock goes on when the settings cannot be written, with the id held in `cfg` alone.
    if (updated) cfg = std::move(*updated);
    else ensure_vault_id(cfg);
  }
  // Derived from the password and the vault id, so it has to follow the repair above, which may
  // have filled in the id.
  core::SecretBytes group = group_key_for_password(password.view(), cfg.vault_id.value_or(""));
  auto opened = open_unlocked_vault(v, s, root, std::move(*master), std::move(group), cfg, config_dir);
  if (opened) mark_setup_seen(root);
  return opened;
}

// Only the claim and the key and root steps can fail the opening. What follows has no say in the
// result, so a vault is not given up over, say, its .gitignore block.
VaultResult<void> open_unlocked_vault(VaultState& v, const VaultServices& s, const fs::path& root,
                                      core::SecretBytes master, core::SecretBytes group,
                                      const core::VaultConfig& cfg,
                                      const std::optional<fs::path>& config_dir, bool help_pages) {
  // Before the index or the history is touched: another process may have the vault open.
  if (auto claimed = v.open_claim.hold(root); !claimed) return claimed;
  if (auto r = open_vault_keys(v, s, root, std::move(master), std::move(group)); !r) return r;
  if (cfg.sync_backend != "local_git") start_git_scheduler_or_warn(cfg.sync_backend, s.sync.get());
  if (config_dir) remember_last_vault(*config_dir, root);
  if (help_pages) install_help_pages(root);
  if (auto g = ensure_gitignore_block(root); !g)
    log::warn(kVaultOpenLog, "[vault] Could not reconcile .gitignore: {}", g.error().message());
  if (s.hooks->start_local_services) s.hooks->start_local_services(root, cfg);
  // Last, so that the services which the key lock shuts down have been started before its timer
  // runs.
  start_background(v, s, root, cfg);
  return {};
}

VaultResult<core::SecretString> create_vault(VaultState& v, const VaultServices& s,
                                             core::SecretString password,
                                             std::string_view vault_dir) {
  // Checked before the folder is touched, so a refusal leaves nothing on disk.
  if (count_scalar_values(password.view()) < 12) return std::unexpected(VaultError::password_too_short());
  const fs::path root = expand_tilde(vault_dir);
  auto created = initialize_vault(root, password.view(), std::nullopt);
  if (!created) return std::unexpected(created.error());
  const core::VaultConfig cfg = core::read_config(root);
  core::SecretBytes group = group_key_for_password(password.view(), cfg.vault_id.value_or(""));
  // The new vault is open as after an unlock, its timers armed; it is not remembered as the
  // last vault.
  if (auto r = open_unlocked_vault(v, s, root, std::move(created->master_key), std::move(group), cfg,
                                   std::nullopt);
      !r)
    return std::unexpected(r.error());
  return std::move(created->recovery_key);
}

std::string suggest_default_vault_dir() { return desktop::default_vault_dir().string(); }

// The order of the checks decides. Settings without a key file make "damaged", but an empty
// `.zuzovidodod` passes that check and is then found by the listing as an entry, giving
// "not_empty".
std::string inspect_vault_dir(std::string_view path) {
  if (core::trim_unicode(path).empty()) return "empty";
  const fs::path f = expand_tilde(path);
  struct stat st {};
  if (::stat((f / ".zuzovidodod" / "vault.key").c_str(), &st) == 0) return "vault";
  std::error_code ec;
  if (fs::exists(f / ".zuzovidodod", ec) && dir_has_entries(f / ".zuzovidodod")) return "damaged";
  if (::stat(f.c_str(), &st) != 0) return "empty";
  fs::directory_iterator it(f, ec);
  // A path that exists but cannot be listed, such as a plain file, counts as occupied.
  if (ec) return "not_empty";
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      ec.clear();
      continue;
    }
    const std::string name = it->path().filename().string();
    // Files that macOS puts into folders by itself do not make a folder occupied.
    if (name != ".DS_Store" && name != ".localized") return "not_empty";
  }
  return "empty";
}

// A leading `~` is not expanded here, unlike in `inspect_vault_dir`.
bool vault_exists_at(std::string_view path) {
  if (core::trim_unicode(path).empty()) return false;
  return require_vault_key_file(fs::path(std::string(path))).has_value();
}

}  // namespace sorvel
