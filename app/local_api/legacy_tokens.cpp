/*
 * Moves API tokens kept in a vault's settings, or in the credential store, into the client
 * registry. The move runs in three stages: one candidate token is gathered per slot, the
 * candidates not seen before are registered under the registry lock, and the credential store
 * copies are then deleted. A list of hashes beside the registry remembers what was moved, so a
 * repeat run adds nothing. The unlock step wraps this, working on a copy of the settings and
 * rewriting the settings file and its backup only after the move has succeeded.
 */
#include "app/local_api/legacy_tokens.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "app/local_api/api_token_slots.h"
#include "app/local_api/clients.h"
#include "app/pages/internal_store.h"
#include "core/util/json.h"
#include "core/util/log.h"
#include "core/vault/atomic_write.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

// Warnings from the move itself go under this target; the unlock step logs under the next one.
constexpr std::string_view kLegacyTokensLog = "sorvel_lib::local_api::clients";
constexpr std::string_view kVaultTarget = "sorvel_lib::commands::crypto";

// The pointer to member lets one loop read and reset three different settings fields; `name`
// becomes the name of the registered client.
struct Row {
  std::optional<std::string> core::VaultConfig::*key;
  ApiTokenSlot slot;
  const char* name;
  ClientScope scope;
};

// Clients are registered in this order, and when two keys hold the same text the earlier row
// decides the name and scope.
const Row kRows[] = {
    {&core::VaultConfig::local_api_notes_token, ApiTokenSlot::Notes,
     "Notes token (from the vault's settings)", ClientScope::Notes},
    {&core::VaultConfig::local_api_secrets_token, ApiTokenSlot::Secrets,
     "Secrets token (from the vault's settings)", ClientScope::Secrets},
    {&core::VaultConfig::local_api_token, ApiTokenSlot::Legacy, "Legacy token (before 3.3.7)",
     ClientScope::Secrets},
};

// The file name has to match the one save_migrated passes to save_plain_store, or recorded hashes
// would not be found again.
fs::path migrated_path(const fs::path& root) {
  return internal_store_path(root, "migrated-tokens.json");
}

// A missing file, text that does not parse or an absent `token_hashes` gives an empty list instead
// of an error, and entries that are not strings are skipped.
std::vector<std::string> load_migrated(const fs::path& root) {
  std::vector<std::string> out;
  auto text = read_plain_internal_file(migrated_path(root));
  if (!text) return out;
  auto doc = core::parse_json(*text);
  if (!doc || !doc->is_object() || !doc->contains("token_hashes")) return out;
  for (const auto& h : (*doc)["token_hashes"])
    if (h.is_string()) out.push_back(h.get<std::string>());
  return out;
}

// Replaces the whole list, so callers pass the loaded hashes together with the new ones.
std::expected<void, std::string> save_migrated(const fs::path& root,
                                               const std::vector<std::string>& hashes) {
  nlohmann::ordered_json doc;
  doc["token_hashes"] = hashes;
  auto w = save_plain_store(root, "migrated-tokens.json", core::dump_pretty(doc));
  if (!w) return std::unexpected(w.error().message);
  return {};
}

// `row` points into the static kRows, so it stays valid for as long as the candidate does.
struct Candidate {
  const Row* row;
  core::SecretString token;
};

}  // namespace

std::expected<LegacyMigration, std::string> migrate_legacy_tokens(const fs::path& root,
                                                                  core::VaultConfig& settings,
                                                                  CredentialStore* store) {
  LegacyMigration result;
  const std::string vault_id = settings.vault_id.value_or("");
  // Entries in the store are looked up by vault id, so without one both the lookups here and the
  // deletions at the end are skipped.
  if (vault_id.empty()) store = nullptr;
  std::vector<Candidate> candidates;
  for (const Row& row : kRows) {
    // A moved-from optional still counts as holding a value, hence the explicit reset on the next
    // line.
    std::optional<std::string> from_settings = std::move(settings.*row.key);
    (settings.*row.key).reset();
    // An empty string is reset too but does not count as a change, so it alone causes no rewrite
    // of the settings file.
    if (from_settings && !from_settings->empty()) result.settings_changed = true;
    core::SecretString candidate =
        from_settings ? core::SecretString::take(*from_settings) : core::SecretString();
    if (store) {
      // A stored copy replaces the settings value; a failed lookup or an absent entry leaves the
      // settings value as the candidate.
      auto kept = read_api_token(*store, vault_id, row.slot);
      if (!kept)
        log::warn(kLegacyTokensLog, "[clients] keychain lookup for {} failed during migration: {}",
                  slot_display_name(row.slot), kept.error());
      else if (*kept)
        candidate = std::move(**kept);
    }
    if (!candidate.empty()) candidates.push_back({&row, std::move(candidate)});
  }
  if (candidates.empty()) return result;

  // The registry's clients.json lies in this directory; a directory that already exists is not an
  // error.
  std::error_code ec;
  fs::create_directories(root / ".zuzovidodod", ec);
  if (ec) return std::unexpected(ec.message());
  {
    // Loading, comparing and saving happen under one lock, which is released before the credential
    // store is called again.
    auto lock = ClientRegistryLock::acquire(root);
    if (!lock) return std::unexpected(lock.error());
    auto reg = load_client_registry(root);
    if (!reg) return std::unexpected(reg.error());
    std::vector<std::string> migrated = load_migrated(root);
    const std::size_t known = migrated.size();
    for (const Candidate& c : candidates) {
      const std::string hash = token_hash(c.token.view());
      bool registered = std::any_of(reg->clients.begin(), reg->clients.end(),
                                    [&](const ClientToken& t) { return t.token_hash == hash; });
      // Moved before (and perhaps revoked since), or already a client: not again.
      if (registered || std::find(migrated.begin(), migrated.end(), hash) != migrated.end())
        continue;
      reg->clients.push_back(
          new_client_token(c.row->name, c.row->scope, c.token.view(), {}, std::nullopt));
      // Recording the hash inside the loop also stops a second candidate with the same token in
      // this run.
      migrated.push_back(hash);
      ++result.migrated;
    }
    // The registry is saved before the hashes: a hash recorded for a client that was never saved
    // would keep that token out on later runs.
    if (result.migrated > 0) {
      if (auto s = save_client_registry(root, *reg); !s) return std::unexpected(s.error());
    }
    if (migrated.size() != known)
      if (auto s = save_migrated(root, migrated); !s)
        log::warn(kLegacyTokensLog, "[clients] could not record the migrated tokens: {}",
                  s.error());
  }
  // Reached only once the registry holds the tokens. Candidates skipped above as already known are
  // deleted from the store as well.
  if (store)
    for (const Candidate& c : candidates)
      if (auto d = delete_api_token(*store, vault_id, c.row->slot); !d)
        log::warn(kLegacyTokensLog,
                  "[clients] could not remove the migrated {} token from the keychain: {}",
                  slot_display_name(c.row->slot), d.error());
  return result;
}

void migrate_legacy_tokens_at_unlock(const fs::path& root, const core::VaultConfig& settings,
                                     CredentialStore* store) {
  // The migration empties the keys it is given, so it gets a copy. On failure the settings file is
  // left alone and the next unlock can try again.
  core::VaultConfig working = settings;
  auto r = migrate_legacy_tokens(root, working, store);
  if (!r) {
    log::warn(kVaultTarget, "[vault] API token migration failed: {}", r.error());
    return;
  }
  if (!r->settings_changed) return;
  // Resets just the three keys on the config handed in, instead of writing back `working`, which
  // was copied before the move.
  auto saved = core::update_config(root, [](core::VaultConfig& c) {
    c.local_api_notes_token.reset();
    c.local_api_secrets_token.reset();
    c.local_api_token.reset();
  });
  if (!saved) {
    log::warn(kVaultTarget, "[vault] Migrated {} API token(s) but could not rewrite config: {}",
              r->migrated, saved.error().message());
    return;
  }
  // The settings writer kept the previous file, tokens and all, as the backup.
  if (auto b = core::atomic_write(core::config_backup_path(root), saved->to_pretty_json()); !b)
    log::warn(kVaultTarget,
              "[vault] could not rewrite the settings backup without the API tokens: {}",
              b.error().message);
  if (r->migrated > 0)
    log::info(kVaultTarget, "[vault] Migrated {} API token(s) into the client registry",
              r->migrated);
}

}  // namespace sorvel
