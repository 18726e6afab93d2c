#pragma once
// Rebuilding a vault on a new computer from the hosted sync service, with the master password
// or with the recovery key and a new password, and the hosted-sync set-up of a restored vault.
// The computer was linked first: it holds a device key for its device id, and the interface
// passes the account credential of the link. A restore that fails before its vault is whole
// takes back what it added to the target folder and leaves no vault open; from then on the
// folder may be the only full copy and stays.
//
// Every operation here blocks (key derivations, requests, git): the commands run them on the
// blocking pool.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "app/vault/vault_lock.h"
#include "core/sync/sync_error.h"
#include "core/util/secret.h"

namespace sorvel {

struct SyncV2Managed;
struct VaultState;

struct RestoreAnswer {
  std::string vault_id;
  std::uint64_t pulled_version = 0;
};

struct ServerRestoreRequest {
  std::string email;
  core::SecretString password;
  core::SecretString account_token;
  std::string device_id;
  std::string server_url;
  std::string vault_dir;
};

struct RecoveryRestoreRequest {
  std::string email;
  core::SecretString recovery_key;
  core::SecretString new_password;
  std::string restore_key;
  core::SecretString account_token;
  std::string device_id;
  std::string server_url;
  std::string vault_dir;
};

// `restore_from_server`: the master key out of the restore key in the pulled history, the vault
// open with the engine and its auto-sync task installed.
core::SyncResult<RestoreAnswer> restore_from_server(SyncV2Managed& sync, VaultState& vault,
                                                    const VaultServices& services,
                                                    const ServerRestoreRequest& request);

// `restore_with_recovery_key`: the recovery key opens the account's restore key (the group key);
// the vault gets the new password and the account's copy a snapshot under its group key.
core::SyncResult<RestoreAnswer> restore_with_recovery_key(SyncV2Managed& sync, VaultState& vault,
                                                          const VaultServices& services,
                                                          const RecoveryRestoreRequest& request);

struct SetupSyncAnswer {
  bool pull_ok = false;
};

// `restore_setup_sync`: the settings and `sync.json` of a restored, open vault, its engine and
// auto-sync task, and a first pull (whose failure is only reported).
core::SyncResult<SetupSyncAnswer> restore_setup_sync(SyncV2Managed& sync, VaultState& vault,
                                                     std::string_view account_token, std::string_view device_id,
                                                     std::string_view group_id, std::string_view server_url);

// Seals `master_key` under `password` in the vault's key file and records its check value.
core::SyncResult<void> install_master_key(const std::filesystem::path& dir, std::string_view password,
                                          std::span<const std::uint8_t> master_key);

}  // namespace sorvel
