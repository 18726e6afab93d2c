#pragma once
// Hosted sync around a change of the master password, whose group key seals every bundle.
// Before the key file is re-sealed, the running engine pulls under the old key what the other
// devices pushed, so that the fresh snapshot which then replaces the account's copy holds their
// versions too. When the old key opens nothing new, another device changed the password first:
// with the new key this device then pulls that copy and pushes as usual, replacing nothing.
//
// Both steps block (requests, git, key derivation): callers run them on the blocking pool.

#include <memory>

#include "core/sync/sync_error.h"

namespace sorvel {

class SyncEngine;
struct SyncV2Managed;
struct VaultState;

// What the service held before the password changed.
struct PasswordChangeSync {
  bool configured = false;       // the vault has `sync.json`
  bool service_rekeyed = false;  // the old group key opens nothing: the copy is under another key
  std::shared_ptr<SyncEngine> old_engine;  // the engine under the old key, which pulled
};

// The pull under the old key. Fails (and the password must stay as it is) when it could not
// bring everything in: the service unreachable, a bundle held back by local edits, no key held.
core::SyncResult<PasswordChangeSync> sync_before_password_change(SyncV2Managed& sync, VaultState& vault);

// After the key file holds the new password and VaultState its group key: the engine is built
// anew; then either a fresh snapshot replaces the account's copy and the service is told, or,
// for a copy already under another key (`service_rekeyed`, also set when the old key's last
// pull finds it so), the new key pulls it and a normal push follows. Nothing to do without
// `sync.json`.
core::SyncResult<void> post_password_changed(SyncV2Managed& sync, VaultState& vault, PasswordChangeSync& before);
// The restore with the recovery key, which has just pulled the copy under the old key.
core::SyncResult<void> post_password_changed(SyncV2Managed& sync, VaultState& vault);

// Whether a pull failed because its key opens none of the service's bundles.
bool is_decryption_failure(const core::SyncError& error);

}  // namespace sorvel
