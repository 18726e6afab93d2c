/*
 * Rebinds a vault to the id its sync account holds. Settings and sync state are rewritten only
 * after the password, the in-memory master key and the account's manifest have been checked. The
 * biometric entries follow, and last the engine is rebuilt on a group key derived for the new id
 * and force-pushes a snapshot. A failed biometric move or push is reported inside the answer,
 * while the other errors returned here end the call and leave earlier writes in place.
 */
#include "app/sync/v2/adopt_vault.h"

#include "app/sync/v2/hosted.h"
#include "app/sync/v2/sync_managed.h"
#include "app/vault/biometric.h"
#include "app/vault/vault_state.h"
#include "core/crypto/key_file.h"
#include "core/sync/sync_state.h"
#include "core/util/log.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace {

using core::SyncError;
using core::SyncResult;

constexpr std::string_view kAdoptVaultLog = "sorvel_lib::commands::sync";

// Moves the biometric-unlock entries of the previous id to the new one: true when moved, false
// when there was nothing to move, or the first credential-store error (what was written or
// deleted before it stays so).
BiometricResult<bool> move_biometric_keys(CredentialStore& store, const std::optional<std::string>& previous,
                                          std::string_view new_id, core::ByteView master_key,
                                          core::ByteView group_key) {
  // Entries are filed under a vault id, so a vault that had none has nothing to move.
  if (!previous) return false;
  auto enrolled = read_master_key_entry(store, *previous);
  if (!enrolled) return std::unexpected(enrolled.error());
  // The master key entry alone decides whether there is anything to move.
  if (!*enrolled) return false;
  // Both new entries are stored before either old one is deleted, so a failed store leaves the old
  // pair intact. The group key comes from the caller instead of the old entry because it is
  // derived from the vault id and differs for the new one.
  if (auto r = store_master_key_entry(store, new_id, master_key); !r) return std::unexpected(r.error());
  if (auto r = store_group_key_entry(store, new_id, group_key); !r) return std::unexpected(r.error());
  if (auto r = delete_master_key_entry(store, *previous); !r) return std::unexpected(r.error());
  if (auto r = delete_group_key_entry(store, *previous); !r) return std::unexpected(r.error());
  return true;
}

}  // namespace

SyncResult<AdoptAnswer> adopt_account_vault(SyncV2Managed& sync, VaultState& vault, std::string_view password,
                                            const IdentityProgress& progress) {
  auto stage = [&](std::string_view name) {
    if (progress) progress(name, std::nullopt);
  };
  auto root = vault.vault_path();
  if (!root) return std::unexpected(SyncError::not_configured());
  // The key in memory is compared with the key file's below and later stored for biometric unlock,
  // so the vault must be unlocked here.
  auto master = vault.master_key();
  if (!master) return std::unexpected(SyncError::password_unlock_required());

  stage("checking-password");
  {
    // The check goes through the vault's unlock throttle: it can refuse the attempt, a failed read
    // counts against it and a successful one resets it.
    auto attempt = vault.unlock_throttle.begin_attempt();
    if (!attempt) return std::unexpected(SyncError::other(attempt.error().message()));
    auto from_file = core::read_key_file(password, *root / ".zuzovidodod" / "vault.key");
    if (!from_file) {
      vault.unlock_throttle.record_failure();
      return std::unexpected(SyncError::other("That is not this vault's master password"));
    }
    vault.unlock_throttle.reset();
    // The password may open the file on disk while the vault in memory holds another key. Going on
    // would pair that master key with a group key derived from a password that does not belong to
    // it.
    if (!core::constant_time_eq(from_file->span(), master->span()))
      return std::unexpected(SyncError::other(
          "The key file does not match the vault in memory. Lock, unlock with your password, then try again"));
  }

  stage("asking-account");
  auto engine = ensure_sync_engine(sync, vault);
  if (!engine) return std::unexpected(engine.error());
  auto manifest = (*engine)->backend().manifest();
  if (!manifest) return std::unexpected(manifest.error());
  const std::string account_id = manifest->vault_id;
  core::VaultConfig config = core::read_config(*root);
  // A vault without an id passes this test and goes on with an empty previous id.
  if (config.vault_id && *config.vault_id == account_id)
    return std::unexpected(SyncError::other("This vault already has the account's vault id; there is nothing to change"));

  stage("recording-id");
  AdoptAnswer answer;
  answer.vault_id = account_id;
  answer.previous_vault_id = config.vault_id;
  config.vault_id = account_id;
  if (auto w = core::write_config(*root, config); !w)
    return std::unexpected(SyncError::other("vault config not written: " + w.error().message()));
  auto state = core::load_sync_state_v2(*root);
  if (!state) return std::unexpected(state.error());
  if (*state) {
    (*state)->vault_id = account_id;
    if (auto w = core::write_sync_state(*root, **state); !w) return std::unexpected(w.error());
  }
  // The group key depends on both password and vault id, so the master key alone would not be
  // enough to make it.
  core::SecretBytes group_key = group_key_for_password(password, account_id);
  log::warn(kAdoptVaultLog, "[sync] vault id changed from {} to {} at the owner's request",
            answer.previous_vault_id.value_or("none"), account_id);

  stage("moving-keys");
  CredentialStore& store = sync.credentials();
  auto moved = move_biometric_keys(store, answer.previous_vault_id, account_id, master->span(), group_key.span());
  if (moved) {
    answer.biometric = *moved ? "moved" : "none";
  } else {
    answer.biometric = "off";
    log::warn(
        kAdoptVaultLog,
        "[sync] biometric keys could not follow the vault id, switching biometric unlock off: {}",
        moved.error().message());
    // Read again after the earlier write, so this copy already carries the new vault id and only
    // the mode changes.
    core::VaultConfig off = core::read_config(*root);
    off.biometric_mode = "disabled";
    (void)core::write_config(*root, off);
    if (answer.previous_vault_id) {
      (void)delete_master_key_entry(store, *answer.previous_vault_id);
      (void)delete_group_key_entry(store, *answer.previous_vault_id);
    }
  }

  stage("reconnecting");
  (void)vault.store_group_key(std::move(group_key));
  // The new group key is handed to the vault before a rebuild is asked for, so keep this order:
  // the engine built next has to work with the key of the new id.
  sync.needs_rebuild.store(true);
  auto rebuilt = ensure_sync_engine(sync, vault);
  if (!rebuilt) return std::unexpected(rebuilt.error());
  auto pushed = (*rebuilt)->force_push([&](const SnapshotProgress& p) {
    if (progress) progress(p.phase, p.bytes);
  });
  if (pushed) {
    answer.pushed_version = pushed->version;
  } else {
    // The id change stands by now, so a failed push does not fail the call: the pushed version
    // stays empty and the error text goes into the answer.
    log::warn(kAdoptVaultLog, "[sync] fresh snapshot after the vault id change failed: {}",
              pushed.error().message());
    answer.push_error = pushed.error().message();
  }
  return answer;
}

}  // namespace sorvel
