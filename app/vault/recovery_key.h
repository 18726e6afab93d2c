#pragma once
// The recovery key: the Base64 text of the master key, the one way back into a vault whose
// password is forgotten. Saving it to a text file outside the vault, its proposed file name,
// and the reset that seals the master key under a new password and opens the vault.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/vault/vault_lock.h"
#include "app/vault/vault_state.h"
#include "core/util/secret.h"
#include "core/vault/vault_error.h"

namespace sorvel {

inline constexpr std::string_view kAppVersion = "4.2.0";

// The local date as "7 March 2025".
std::string recovery_key_date_text();
std::string recovery_key_filename(std::string_view vault_dir);
// The file's text (the key on line 19).
core::SecretString recovery_key_file_text(std::string_view vault_display, std::string_view date,
                                          std::string_view recovery_key);

// Writes the file (0600) and records where and when in the settings; answers the path
// written. Refused for a path that is not absolute (after "~" is expanded), and inside
// `vault_dir` and inside `open_root` (the vault open now), judged both lexically and with
// links resolved.
core::VaultResult<std::string> save_recovery_key(const core::SecretString& recovery_key,
                                                 std::string_view file_path,
                                                 std::string_view vault_dir,
                                                 const std::optional<std::filesystem::path>& open_root);

// Seals the master key of `recovery_key` under `new_password`, opens the vault as an unlock
// does (open_unlocked_vault; `config_dir` as there) and answers the recovery key text (which
// stays the same).
core::VaultResult<core::SecretString> recover_with_key(VaultState& vault,
                                                       const VaultServices& services,
                                                       const core::SecretString& recovery_key,
                                                       core::SecretString new_password,
                                                       std::string_view vault_dir,
                                                       const std::optional<std::filesystem::path>& config_dir);

}  // namespace sorvel
