#pragma once
// The tokens of versions before the client registry (the settings keys
// `local_api_notes_token`, `local_api_secrets_token`, `local_api_token` and their copies in the
// OS credential store) become registered clients, once: the hash of every token moved is kept
// in `.zuzovidodod/internal/migrated-tokens.json` (never the token), so a token already in the
// registry or moved before is not registered again, and a revoked one stays revoked.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "core/vault/vault_config.h"

namespace sorvel {

class CredentialStore;

struct LegacyMigration {
  std::size_t migrated = 0;       // clients added
  bool settings_changed = false;  // a token key held a value (they are all empty now)
};

// The three keys of `settings` are emptied in every case; the caller saves them. Without a
// vault id, or without `store`, the credential store is not used.
std::expected<LegacyMigration, std::string> migrate_legacy_tokens(
    const std::filesystem::path& vault_root, core::VaultConfig& settings, CredentialStore* store);

// The unlock's step: the migration, then the settings saved without the tokens and the settings
// backup rewritten from them, so no live token is left in either file. Logs; never fails.
void migrate_legacy_tokens_at_unlock(const std::filesystem::path& vault_root,
                                     const core::VaultConfig& settings, CredentialStore* store);

}  // namespace sorvel
