#pragma once
// Turning a directory into a vault, and the small bookkeeping steps that unlocking repeats on
// existing vaults (vault id, the managed .gitignore block, the setup marker).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/util/secret.h"
#include "core/vault/vault_config.h"
#include "core/vault/vault_error.h"

namespace sorvel {

inline constexpr std::string_view kVaultInitLogTarget = "sorvel_lib::vault::init";

struct NewVault {
  core::SecretBytes master_key;
  core::SecretString recovery_key;  // padded Base64 of the master key, 44 characters
};

// Creates `.zuzovidodod` (0700) with `index`, the default folders, `vault.key` and
// `config.json`. Without `vault_id` (a new vault) it also writes the help pages, the
// .gitignore block and the first commit; with one (a directory prepared for a restore) it
// writes the .gitignore block and an empty repository. A repository failure is only logged.
// Refuses a non-empty `.zuzovidodod` with "vault already exists at {}". No rollback.
core::VaultResult<NewVault> initialize_vault(const std::filesystem::path& dir,
                                             std::string_view password,
                                             std::optional<std::string_view> vault_id);

// True when the folder has at least one entry or cannot be listed.
bool dir_has_entries(const std::filesystem::path& dir);
// The record's vault_id, a new random UUID (version 4) stored first when it has none.
std::string ensure_vault_id(core::VaultConfig& config);
// "Initial vault setup" on HEAD with no parent, device-local paths left out.
core::VaultResult<void> commit_initial_setup(const std::filesystem::path& dir);
// Sets setup_version_seen to 1 for a vault that already holds pages one folder deep (help and
// dot folders aside). Failures are logged.
void mark_setup_seen(const std::filesystem::path& dir);

// A random version 4 UUID, 36 lowercase characters.
std::string new_uuid_v4();
// The same text made of 16 random bytes that the caller drew (its version and variant bits
// are set here), appended to `out`: for a caller that needs many ids and draws them at once.
void append_uuid_v4(std::string& out, std::span<const std::uint8_t, 16> random);

}  // namespace sorvel
