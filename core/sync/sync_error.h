#pragma once
// The error of hosted sync and of the remote-git sync commands: fifteen kinds, each shown by a
// fixed text. Commands answer that text as their error string.

#include <cstdint>
#include <expected>
#include <string>

#include "core/sync/bundle_error.h"

namespace sorvel::core {

struct SyncError {
  enum class Kind {
    NotConfigured,
    PasswordUnlockRequired,
    UnsupportedBackend,
    Git,
    Http,
    AuthFailed,
    Io,
    Conflict,
    QuotaExceeded,
    DeviceNotRegistered,
    ReauthRequired,
    VersionConflict,
    VaultMismatch,
    Json,
    Other,
  };
  Kind kind = Kind::Other;
  std::string detail;        // the "{}" of the text; VaultMismatch: the server's vault id
  std::string local_vault;   // VaultMismatch: this vault's id
  std::int64_t server_version = 0;    // VersionConflict
  std::int64_t snapshot_version = 0;  // VersionConflict
  std::int64_t expected_version = 0;  // VersionConflict

  static SyncError of(Kind k, std::string d = {}) { return {k, std::move(d), {}, 0, 0, 0}; }
  static SyncError not_configured() { return of(Kind::NotConfigured); }
  static SyncError password_unlock_required() { return of(Kind::PasswordUnlockRequired); }
  static SyncError unsupported_backend(std::string b) { return of(Kind::UnsupportedBackend, std::move(b)); }
  static SyncError git(std::string d) { return of(Kind::Git, std::move(d)); }
  static SyncError http(std::string d) { return of(Kind::Http, std::move(d)); }
  static SyncError auth_failed(std::string body) { return of(Kind::AuthFailed, std::move(body)); }
  static SyncError io(std::string d) { return of(Kind::Io, std::move(d)); }
  static SyncError json(std::string d) { return of(Kind::Json, std::move(d)); }
  static SyncError other(std::string text) { return of(Kind::Other, std::move(text)); }
  static SyncError quota_exceeded() { return of(Kind::QuotaExceeded); }
  static SyncError device_not_registered() { return of(Kind::DeviceNotRegistered); }
  static SyncError version_conflict(std::int64_t server, std::int64_t snapshot, std::int64_t expected) {
    SyncError e = of(Kind::VersionConflict);
    e.server_version = server;
    e.snapshot_version = snapshot;
    e.expected_version = expected;
    return e;
  }
  static SyncError vault_mismatch(std::string server_vault, std::string this_vault) {
    SyncError e = of(Kind::VaultMismatch, std::move(server_vault));
    e.local_vault = std::move(this_vault);
    return e;
  }

  // The display text, which is also the command's error string.
  std::string message() const;
};

template <class T>
using SyncResult = std::expected<T, SyncError>;

// Git failures stay git errors, file failures I/O errors; the rest is carried as its text.
SyncError sync_error_from_bundle_error(const BundleError& e);

}  // namespace sorvel::core
