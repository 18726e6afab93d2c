/*
 * Answers the biometric commands on a platform that has no biometric check, and looks after the
 * key copies kept in the credential store. Commands that need the open vault first copy its root
 * out under the root lock; those that touch entries then resolve the vault's identity, which may
 * create an id and move unscoped entries to names carrying that id. Unlock and verify go through
 * the unlock throttle instead, and each attempt that gets past it is recorded as a failure.
 */
#include "app/vault/biometric.h"

#include "app/vault/vault_init.h"
#include "app/vault/vault_paths.h"
#include "core/crypto/key_file.h"
#include "core/util/log.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBiometricLog = "sorvel_lib::commands::biometric";

// With the id "ab12" this gives "master-key.ab12". The unscoped names have no dot suffix, so the
// two forms cannot collide.
std::string master_entry(std::string_view id) { return "master-key." + std::string(id); }
std::string group_entry(std::string_view id) { return "group-key." + std::string(id); }

// Moves the unscoped entries of earlier versions to this vault's names, when the legacy key's
// check value is this vault's. Nothing here fails the caller.
std::expected<void, std::string> move_legacy_entries(CredentialStore& store, std::string_view id,
                                                     const std::optional<std::string>& verify) {
  auto scoped = read_master_key_entry(store, id);
  if (!scoped) return std::unexpected(scoped.error().message());
  // An entry under the vault's own name ends the work here, and any unscoped entries stay as they
  // are.
  if (*scoped) return {};
  auto legacy = open_keyring_entry(store, "master-key");
  if (!legacy) return std::unexpected(legacy.error());
  // Without a stored check value there is no way to tell whose key this is, so it is left alone.
  if (!*legacy || !verify) return {};
  // The tag is computed from the key found and compared with this vault's. On a mismatch the entry
  // may belong to another vault, so it is neither moved nor deleted.
  if (!core::constant_time_eq(core::recovery_check_tag((*legacy)->span()), *verify)) return {};
  // Both copies are written before either old entry is deleted, so a failed write cannot lose a
  // key.
  if (auto r = store_master_key_entry(store, id, (*legacy)->span()); !r)
    return std::unexpected(r.error().message());
  auto legacy_group = open_keyring_entry(store, "group-key");
  if (!legacy_group) return std::unexpected(legacy_group.error());
  // The group key has no check of its own; it follows the master key that was just matched.
  if (*legacy_group) {
    if (auto r = store_group_key_entry(store, id, (*legacy_group)->span()); !r)
      return std::unexpected(r.error().message());
  }
  for (const char* name : {"master-key", "group-key"}) {
    if (auto d = store.delete_password(name); !d) return std::unexpected(d.error());
  }
  log::info(kBiometricLog, "Moved this vault's biometric keys to a vault-scoped entry");
  return {};
}

// Opens a throttled attempt, which the callers hold in a local until they return. The wait time is
// passed on as a number only for TooManyAttempts; other errors become AuthFailed text.
BiometricResult<UnlockThrottle::Attempt> begin_biometric_attempt(VaultState& v) {
  auto a = v.unlock_throttle.begin_attempt();
  if (a) return std::move(*a);
  if (a.error().kind == core::VaultError::Kind::TooManyAttempts)
    return std::unexpected(BiometricError{BiometricError::Kind::Throttled, {}, a.error().seconds});
  return std::unexpected(BiometricError::auth_failed(a.error().message()));
}

// The open vault's root; AuthFailed "lock poisoned" or `none_text` (when given).
BiometricResult<std::optional<fs::path>> open_root(VaultState& v) {
  // The path is returned by value and the lock is released on return, so callers do their file and
  // store work without holding it. No open vault is an empty optional, not an error: enroll and
  // status turn it into one, while disable treats it as nothing to do.
  auto guard = v.root_lock.lock();
  if (v.root_lock.poisoned()) return std::unexpected(BiometricError::auth_failed("lock poisoned"));
  return v.vault_root;
}

}  // namespace

// `detail` is used by three of the kinds and `seconds` only by Throttled; the final return is for
// a value outside the enum.
std::string BiometricError::message() const {
  switch (kind) {
    case Kind::NotAvailable: return "biometric not available on this platform";
    case Kind::AuthFailed: return "biometric authentication failed: " + detail;
    case Kind::Keychain: return "keychain error: " + detail;
    case Kind::Throttled:
      return "too many failed attempts \xE2\x80\x94 wait " + std::to_string(seconds) + " seconds";
    case Kind::InvalidMode: return "invalid biometric mode: " + detail;
  }
  return {};
}

// Reports presence only and never hands out the key. An empty entry counts as absent, while a
// failure to read the store stays an error, so callers can tell the two apart.
BiometricResult<bool> read_master_key_entry(CredentialStore& store, std::string_view id) {
  auto e = open_keyring_entry(store, master_entry(id));  // the copy is zeroed as it goes
  if (!e) return std::unexpected(BiometricError::keychain(e.error()));
  return e->has_value() && !(*e)->empty();
}

BiometricResult<void> delete_master_key_entry(CredentialStore& store, std::string_view id) {
  if (auto d = delete_keyring_entry(store, master_entry(id)); !d)
    return std::unexpected(BiometricError::keychain(d.error().detail));
  return {};
}

BiometricResult<void> delete_group_key_entry(CredentialStore& store, std::string_view id) {
  if (auto d = delete_keyring_entry(store, group_entry(id)); !d)
    return std::unexpected(BiometricError::keychain(d.error().detail));
  return {};
}

BiometricResult<void> store_master_key_entry(CredentialStore& store, std::string_view id,
                                             core::ByteView key) {
  if (auto r = store_keyring_entry(store, master_entry(id), key); !r)
    return std::unexpected(BiometricError::keychain(r.error()));
  return {};
}

BiometricResult<void> store_group_key_entry(CredentialStore& store, std::string_view id,
                                            core::ByteView key) {
  if (auto r = store_keyring_entry(store, group_entry(id), key); !r)
    return std::unexpected(BiometricError::keychain(r.error()));
  return {};
}

// Not a pure lookup: it can write the config and change the credential store. Trouble with
// unscoped entries is logged and does not stop the caller from getting an identity.
BiometricIdentity biometric_vault_identity(CredentialStore& store, const fs::path& dir) {
  core::VaultConfig cfg = core::read_config(dir);
  BiometricIdentity id;
  if (!cfg.vault_id) {
    id.vault_id = ensure_vault_id(cfg);
    (void)core::update_config(dir, [&](core::VaultConfig& c) {
      // The config is checked again inside the update, because an id may have been stored since
      // the read above. The stored id then wins over the new one, as entry names depend on
      // everyone using the same id.
      if (!c.vault_id) c.vault_id = id.vault_id;
      else id.vault_id = *c.vault_id;
    });
  } else {
    id.vault_id = *cfg.vault_id;
  }
  id.master_key_verify = cfg.master_key_verify;
  if (auto m = move_legacy_entries(store, id.vault_id, id.master_key_verify); !m)
    log::warn(kBiometricLog, "Could not check for a legacy biometric entry: {}", m.error());
  return id;
}

bool biometric_available() { return false; }

// Store errors are reported as "not enrolled", so this returns no error of its own. Asking can
// still create the vault id and move unscoped entries.
BiometricResult<bool> biometric_enrolled(CredentialStore& store, std::string_view vault_dir) {
  BiometricIdentity id = biometric_vault_identity(store, expand_tilde(vault_dir));
  auto r = read_master_key_entry(store, id.vault_id);
  return r && *r;
}

BiometricResult<void> biometric_enroll(VaultState& v, CredentialStore& store,
                                       const std::optional<std::string>& mode) {
  // No mode means "primary". The mode is checked before the vault, so a bad one gives InvalidMode
  // even when no vault is open.
  const std::string m = mode.value_or("primary");
  if (m != "primary" && m != "reauth")
    return std::unexpected(BiometricError{BiometricError::Kind::InvalidMode, m});
  auto root = open_root(v);
  if (!root) return std::unexpected(root.error());
  // Past this point the identity is resolved for its side effects alone, and the answer is
  // NotAvailable in any case.
  if (!*root) return std::unexpected(BiometricError::auth_failed("no vault is open"));
  (void)biometric_vault_identity(store, **root);
  return std::unexpected(BiometricError::not_available());
}

// The key file check only chooses which error is returned: AuthFailed with its message, or
// NotAvailable. Either way one failure is recorded, whereas a call turned away by the throttle
// returns earlier and adds none.
BiometricResult<void> biometric_unlock(VaultState& v, std::string_view vault_dir) {
  auto attempt = begin_biometric_attempt(v);
  if (!attempt) return std::unexpected(attempt.error());
  BiometricError outcome = BiometricError::not_available();
  if (auto r = require_vault_key_file(expand_tilde(vault_dir)); !r)
    outcome = BiometricError::auth_failed(r.error().message());
  v.unlock_throttle.record_failure();
  return std::unexpected(outcome);
}

// Needs no open vault and looks at no entry, but still spends an attempt from the same throttle as
// unlock.
BiometricResult<void> biometric_verify(VaultState& v) {
  auto attempt = begin_biometric_attempt(v);
  if (!attempt) return std::unexpected(attempt.error());
  v.unlock_throttle.record_failure();
  return std::unexpected(BiometricError::not_available());
}

BiometricResult<void> biometric_disable(VaultState& v, CredentialStore& store) {
  auto root = open_root(v);
  if (!root) return std::unexpected(root.error());
  if (!*root) return {};
  // Resolving the identity first moves a matching unscoped key to the scoped name, so that the
  // deletion below removes it too.
  BiometricIdentity id = biometric_vault_identity(store, **root);
  // Only the master key's deletion can fail the command, and it does so before the config is
  // changed. Removing the group key and recording "disabled" are best effort, with their results
  // dropped.
  if (auto d = store.delete_password(master_entry(id.vault_id)); !d)
    return std::unexpected(BiometricError::keychain(d.error()));
  (void)store.delete_password(group_entry(id.vault_id));
  (void)core::update_config(**root, [](core::VaultConfig& c) { c.biometric_mode = "disabled"; });
  return {};
}

BiometricResult<std::string> biometric_status(VaultState& v) {
  auto root = open_root(v);
  if (!root) return std::unexpected(root.error());
  if (!*root) return std::unexpected(BiometricError::auth_failed("vault is locked"));
  // The mode is read from the config on each call, so it reflects what is stored and not whether
  // an entry exists.
  return core::read_config(**root).biometric_mode;
}

}  // namespace sorvel
