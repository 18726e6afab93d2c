#pragma once
// The error of the vault commands (creating, opening, locking and re-keying a vault, and the
// settings), shown by its text. The variant order is the documented one.

#include <cstdint>
#include <expected>
#include <string>

#include "core/crypto/crypto_error.h"

namespace sorvel::core {

struct VaultError {
  enum class Kind {
    AlreadyExists,
    NotFound,
    PasswordTooShort,
    IncorrectPassword,
    TooManyAttempts,
    InvalidConfig,
    Crypto,
    Git,
    Io,
    Json,
    Lock,
    SyncRekeyFailed,
    RecoveryKeyWrite,  // detail is the whole text of the inner error
    SyncNotInStep,     // the password stays: the pull before the change failed
    SyncFollowFailed,  // the password changed; the copy another device re-sealed is not in yet
    OpenElsewhere,     // detail is the whole text; also a lock file that cannot take the claim
  };
  Kind kind;
  std::string detail;         // the "{}" of the message
  std::uint64_t seconds = 0;  // TooManyAttempts: the wait

  std::string message() const {
    switch (kind) {
      case Kind::AlreadyExists: return "vault already exists at " + detail;
      case Kind::NotFound: return "vault not found at " + detail;
      case Kind::PasswordTooShort: return "password too short: minimum 12 characters required";
      case Kind::IncorrectPassword: return "incorrect password";
      case Kind::TooManyAttempts:
        return "too many failed attempts \xE2\x80\x94 wait " + std::to_string(seconds) + " seconds";
      case Kind::InvalidConfig: return "invalid config: " + detail;
      case Kind::Crypto: return "crypto error: " + detail;
      case Kind::Git: return "git error: " + detail;
      case Kind::Io: return "I/O error: " + detail;
      case Kind::Json: return "JSON error: " + detail;
      case Kind::Lock: return "internal lock error";
      case Kind::SyncRekeyFailed:
        return "Your password was changed. Sync could not be re-keyed under it (" + detail +
               "). When the service answers again, open Sync settings \xE2\x80\xBA Advanced recovery and "
               "run Force Push; your other devices follow once their users enter the new password there.";
      case Kind::RecoveryKeyWrite: return detail;
      case Kind::SyncNotInStep:
        return "The password was not changed: sync must first take in what your other devices sent, "
               "and could not (" + detail + ").";
      case Kind::OpenElsewhere: return detail;
      case Kind::SyncFollowFailed:
        return "Your password was changed. The account's copy, which another device sealed under a newer "
               "password, could not be taken in yet (" + detail +
               "); nothing was overwritten. If that device uses another password, change the password here "
               "to that one.";
    }
    return {};
  }

  static VaultError already_exists(std::string dir) {
    return {Kind::AlreadyExists, std::move(dir)};
  }
  static VaultError not_found(std::string dir) { return {Kind::NotFound, std::move(dir)}; }
  static VaultError no_vault_open() { return not_found("no vault open"); }
  static VaultError password_too_short() { return {Kind::PasswordTooShort, {}}; }
  static VaultError incorrect_password() { return {Kind::IncorrectPassword, {}}; }
  static VaultError too_many_attempts(std::uint64_t secs) {
    return {Kind::TooManyAttempts, {}, secs};
  }
  static VaultError invalid_config(std::string m) { return {Kind::InvalidConfig, std::move(m)}; }
  static VaultError crypto(const CryptoError& e) { return {Kind::Crypto, e.message()}; }
  static VaultError git(std::string m) { return {Kind::Git, std::move(m)}; }
  static VaultError io(std::string m) { return {Kind::Io, std::move(m)}; }
  static VaultError json(std::string m) { return {Kind::Json, std::move(m)}; }
  static VaultError lock() { return {Kind::Lock, {}}; }
  static VaultError sync_rekey_failed(std::string m) {
    return {Kind::SyncRekeyFailed, std::move(m)};
  }
  static VaultError sync_not_in_step(std::string m) { return {Kind::SyncNotInStep, std::move(m)}; }
  static VaultError sync_follow_failed(std::string m) { return {Kind::SyncFollowFailed, std::move(m)}; }
  // Another process holds the vault open; `pid` as that process wrote it.
  static VaultError open_elsewhere(const std::string& dir, const std::string& pid) {
    return {Kind::OpenElsewhere,
            "the vault " + dir + " is open in another Sorvel process (pid " + pid + ")"};
  }
  // The lock file cannot take the claim (a directory, a link, an immutable file...): no claim
  // is taken, and the vault does not open without one.
  static VaultError not_lockable(const std::string& dir, const std::string& file,
                                 const std::string& reason) {
    return {Kind::OpenElsewhere, "the vault " + dir +
                                     " cannot be locked against other Sorvel processes: " + file +
                                     ": " + reason +
                                     "; remove it if no other Sorvel process has the vault open"};
  }
  // The recovery key would land inside the vault it unlocks.
  static VaultError recovery_key_inside_vault() {
    return {Kind::RecoveryKeyWrite,
            "a recovery key must not be saved inside the vault it unlocks: anything in the vault "
            "folder is committed to its version history and copied to every synced device, so "
            "the key would travel with the data it protects"};
  }
  static VaultError recovery_key_write(const std::string& m) {
    return {Kind::RecoveryKeyWrite, "could not write the recovery key: " + m};
  }
};

template <class T>
using VaultResult = std::expected<T, VaultError>;

}  // namespace sorvel::core
