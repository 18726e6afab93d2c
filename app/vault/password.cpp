/*
 * Proves a master password by opening the key file with it, and changes the password by sealing
 * the same master key again. Both paths take a throttle attempt, look up the open vault's folder
 * and read the key file, then record a failure or reset the count. Only after the file is
 * rewritten does a change derive the group key, refresh the credential store and hand the group
 * key to the vault state.
 */
#include "app/vault/password.h"

#include "app/vault/biometric.h"
#include "core/crypto/key_file.h"
#include "core/util/log.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace fs = std::filesystem;
using core::VaultError;
using core::VaultResult;

namespace {

constexpr std::string_view kPasswordLog = "sorvel_lib::commands::crypto";

// Copies the path out under root_lock, so the lock is released before the key file is read.
VaultResult<fs::path> password_open_root(VaultState& v) {
  auto guard = v.root_lock.lock();
  if (v.root_lock.poisoned()) return std::unexpected(VaultError::lock());
  if (!v.vault_root) return std::unexpected(VaultError::no_vault_open());
  return *v.vault_root;
}

fs::path key_file(const fs::path& root) { return root / ".zuzovidodod" / "vault.key"; }

}  // namespace

VaultResult<void> verify_password(VaultState& v, core::SecretString password) {
  auto attempt = v.unlock_throttle.begin_attempt();
  if (!attempt) return std::unexpected(attempt.error());
  auto root = password_open_root(v);
  if (!root) return std::unexpected(root.error());
  if (!core::read_key_file(password.view(), key_file(*root))) {
    v.unlock_throttle.record_failure();
    return std::unexpected(VaultError::incorrect_password());
  }
  v.unlock_throttle.reset();
  return {};
}

VaultResult<void> change_master_password(VaultState& v, CredentialStore* store,
                                         core::SecretString old_password,
                                         core::SecretString new_password,
                                         const BeforeReseal& before_reseal) {
  // Checked before the throttle, so a new password of 11 characters costs no attempt.
  if (count_scalar_values(new_password.view()) < 12)
    return std::unexpected(VaultError::password_too_short());
  auto attempt = v.unlock_throttle.begin_attempt();
  if (!attempt) return std::unexpected(attempt.error());
  auto root = password_open_root(v);
  if (!root) return std::unexpected(root.error());
  {
    // The block drops this copy of the master key once the file is written.
    auto master = core::read_key_file(old_password.view(), key_file(*root));
    if (!master) {
      v.unlock_throttle.record_failure();
      return std::unexpected(VaultError::crypto(master.error()));
    }
    v.unlock_throttle.reset();
    attempt->finish();
    // The old key file is still in place here, so an error from the callback returns with it
    // unchanged.
    if (before_reseal)
      if (auto ready = before_reseal(); !ready) return ready;
    if (auto w = core::write_key_file(new_password.view(), master->span(), key_file(*root)); !w)
      return std::unexpected(VaultError::crypto(w.error()));
  }

  const core::VaultConfig cfg = core::read_config(*root);
  const std::string id = cfg.vault_id.value_or("");
  core::SecretBytes group = group_key_for_password(new_password.view(), id);
  // Store failures are only logged, because the key file already takes the new password.
  if (store != nullptr && cfg.biometric_mode != "disabled") {
    // There is no key while key-locked; the group key below comes from the new password and the
    // id, so it is stored regardless.
    if (auto key = v.master_key()) {
      if (auto r = store_master_key_entry(*store, id, key->span()); !r)
        log::warn(kPasswordLog, "Password changed but keychain master_key not refreshed: {}",
                  r.error().message());
    }
    if (auto r = store_group_key_entry(*store, id, group.span()); !r)
      log::warn(kPasswordLog, "Password changed but keychain group_key not refreshed: {}",
                r.error().message());
  }
  // Moved last, since the store call above still reads its span.
  if (auto r = v.store_group_key(std::move(group)); !r) return r;
  return {};
}

}  // namespace sorvel
