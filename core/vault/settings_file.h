#pragma once
// The vault's settings files: `.zuzovidodod/config.json` and one backup generation,
// `config.json.bak`, both written only with atomic_write. read_config never fails (main file,
// else backup, repairing the main file from it, else the default record).
//
// All reads and writes of settings in this process are serialised by one lock, and
// update_config holds it across read, change and write, so concurrent updates are never lost.
// A main file whose bytes were read but hold no record is moved aside to
// `config.json.corrupt` by the next write instead of being overwritten unseen; one that is
// there but cannot be read (too many open files, an I/O error) makes the write fail with
// nothing written, and is not replaced by a recovery from the backup.
//
// A main file that holds no record and changed in the last 2 seconds is perhaps another
// program's rewrite in progress (truncated, then written): read_config answers the backup's
// record for that read and leaves the file alone; write_config and the updates first read it
// again every 20 ms until it holds a record or has been left alone for 2 seconds, and the
// updates start from that record.

#include <filesystem>
#include <functional>

#include "core/vault/vault_config.h"
#include "core/vault/vault_error.h"

namespace sorvel::core {

inline constexpr const char* kSettingsLogTarget = "sorvel_lib::vault::init";

std::filesystem::path config_path(const std::filesystem::path& vault_root);
std::filesystem::path config_backup_path(const std::filesystem::path& vault_root);
std::filesystem::path config_corrupt_path(const std::filesystem::path& vault_root);

VaultConfig read_config(const std::filesystem::path& vault_root);

// Copies the current main file to the backup (failure ignored), then writes `config` as
// pretty JSON. "I/O error: {}" when the main file is there but cannot be read, or cannot be
// written.
VaultResult<void> write_config(const std::filesystem::path& vault_root, const VaultConfig& config);

// read_config, `change`, write_config under the settings lock; returns the record written.
VaultResult<VaultConfig> update_config(const std::filesystem::path& vault_root,
                                       const std::function<void(VaultConfig&)>& change);
// The same, but `change` may refuse: its error is returned and nothing is written.
VaultResult<VaultConfig> update_config_checked(
    const std::filesystem::path& vault_root,
    const std::function<VaultResult<void>(VaultConfig&)>& change);

}  // namespace sorvel::core
