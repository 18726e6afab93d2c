/*
 * Turns a SyncError into its display text and maps bundle errors onto sync errors. The kind alone
 * picks the text; kinds with a wholly fixed text ignore detail even if it is set.
 */
#include "core/sync/sync_error.h"

namespace sorvel::core {

std::string SyncError::message() const {
  switch (kind) {
    case Kind::NotConfigured: return "sync not configured";
    case Kind::PasswordUnlockRequired:
      return "sync needs a password unlock \xE2\x80\x94 please lock the vault and unlock with your "
             "password once to continue syncing";
    case Kind::UnsupportedBackend: return "sync backend not supported: " + detail;
    case Kind::Git: return "git error: " + detail;
    case Kind::Http: return "HTTP error: " + detail;
    case Kind::AuthFailed: return "authentication failed: " + detail;
    case Kind::Io: return "io error: " + detail;
    case Kind::Conflict: return "sync conflict: " + detail;
    case Kind::QuotaExceeded: return "storage quota exceeded";
    case Kind::DeviceNotRegistered: return "device not registered";
    case Kind::ReauthRequired: return "reauth required \xE2\x80\x94 password changed on another device";
    // snapshot_version is carried but not shown: version_conflict(7, 5, 6) reads "server at v7, we
    // expected v6".
    case Kind::VersionConflict:
      return "server at v" + std::to_string(server_version) + ", we expected v" +
             std::to_string(expected_version);
    case Kind::VaultMismatch:
      return "sync was set up for a different vault (server: " + detail + ", this vault: " +
             local_vault +
             "); nothing was sent or applied. Set sync up again from a device that holds the right "
             "vault, or restore this vault from your account";
    case Kind::Json: return "JSON error: " + detail;
    case Kind::Other: return detail;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind lacks its text.
  return detail;
}

SyncError sync_error_from_bundle_error(const BundleError& e) {
  switch (e.kind) {
    case BundleError::Kind::Git: return SyncError::git(e.detail);
    case BundleError::Kind::Io: return SyncError::io(e.detail);
    // Invalid has no sync kind of its own. Other shows its detail without a prefix, so "x" stays
    // "x".
    case BundleError::Kind::Invalid: return SyncError::other(e.detail);
  }
  return SyncError::other(e.detail);
}

}  // namespace sorvel::core
