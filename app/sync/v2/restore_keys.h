#pragma once
// The two restore keys of a synced vault. In the vault history, `.sorvel/master-key.wrapped`
// holds the master key wrapped under the group key (so the master password leads to the master
// key on a new device); on the service, the group key wrapped under the master key (so the
// recovery key leads to the group key). Both are published when an engine is built while the
// master key is in memory; the service copy once per group key.

#include <filesystem>
#include <optional>
#include <string>

#include "app/sync/v2/api_client.h"
#include "core/crypto/aead.h"
#include "core/sync/sync_state.h"

namespace sorvel {

class GitState;

std::filesystem::path vault_restore_key_path(const std::filesystem::path& vault_root);

// True when the file was written and committed ("Restore key"); false when it already opens to
// this master key under this group key.
core::SyncResult<bool> write_vault_restore_key(const std::filesystem::path& vault_root,
                                               core::ByteView master_key, core::ByteView group_key,
                                               GitState* git);
// The file's bytes; none when it does not exist.
core::SyncResult<std::optional<std::string>> read_vault_restore_key(const std::filesystem::path& vault_root);
// PUT /api/v2/sync/restore-key unless `state.restore_key_published` already names this group
// key; on success records the group key's check tag in `state` and writes `sync.json`.
core::SyncResult<void> publish_server_restore_key(const SyncApiClient& client, core::ByteView master_key,
                                                  core::ByteView group_key, core::SyncStateV2& state,
                                                  const std::filesystem::path& vault_root);

// Both, in that order, each failure only logged.
void publish_restore_keys(const SyncApiClient& client, const std::filesystem::path& vault_root,
                          core::ByteView master_key, core::ByteView group_key,
                          core::SyncStateV2& state, GitState* git);

}  // namespace sorvel
