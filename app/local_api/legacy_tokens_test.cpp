/*
 * Runs the token migration against temporary vaults and checks what ends up in the registry, the
 * hash list, the settings and an in-memory credential store. The first tests call
 * migrate_legacy_tokens directly, with and without a store, and cover repeats, revocation and a
 * failing store. The last two go through the unlock step and read the files back, once with a
 * registry that cannot be parsed and once with a successful move.
 */
#include "app/local_api/legacy_tokens.h"

#include <gtest/gtest.h>

#include "app/local_api/clients.h"
#include "app/pages/test_vault.h"
#include "app/vault/credential_store.h"
#include "core/util/log.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace {

using testing::TempVault;

// Name and scope in registry order, which is the order of registration. The load result is not
// checked, so the registry must be readable here.
std::vector<std::pair<std::string, ClientScope>> clients_of(const TempVault& v) {
  std::vector<std::pair<std::string, ClientScope>> out;
  auto reg = load_client_registry(v.root());
  for (const auto& c : reg->clients) out.emplace_back(c.name, c.scope);
  return out;
}

TEST(LegacyTokens, SettingsTokensBecomeClientsOnce) {
  TempVault v;
  core::VaultConfig cfg;
  cfg.local_api_notes_token = "old-notes";
  cfg.local_api_secrets_token = "old-secrets";
  // An empty value is no token: it must not become a third client, though the key is still reset.
  cfg.local_api_token = "";
  auto r = migrate_legacy_tokens(v.root(), cfg, nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->migrated, 2u);
  // Tests whether the optionals hold a value, so a key left as an empty string would fail as well.
  EXPECT_FALSE(cfg.local_api_notes_token || cfg.local_api_secrets_token || cfg.local_api_token);
  EXPECT_EQ(clients_of(v), (std::vector<std::pair<std::string, ClientScope>>{
                               {"Notes token (from the vault's settings)", ClientScope::Notes},
                               {"Secrets token (from the vault's settings)", ClientScope::Secrets}}));
  auto reg = load_client_registry(v.root());
  EXPECT_EQ(reg->clients[0].token_hash, token_hash("old-notes"));
  EXPECT_TRUE(reg->clients[0].namespaces.empty());
  EXPECT_EQ(v.read(".zuzovidodod/clients.json").find("\"kind\""), std::string::npos);
  // Both tokens start with "old-", so one search shows that neither was written in plain text.
  EXPECT_EQ(v.read(".zuzovidodod/internal/migrated-tokens.json").find("old-"), std::string::npos);
  // A second run with nothing left looks and changes nothing.
  const std::string before = v.read(".zuzovidodod/clients.json");
  // The first run emptied `cfg`, so this one finds no candidates and returns before it touches the
  // registry.
  r = migrate_legacy_tokens(v.root(), cfg, nullptr);
  EXPECT_EQ(r->migrated, 0u);
  EXPECT_FALSE(r->settings_changed);
  EXPECT_EQ(v.read(".zuzovidodod/clients.json"), before);
}

// With only the third key set, the single client gets the legacy row's name and the Secrets scope.
TEST(LegacyTokens, TheOldestTokenIsASecretsClient) {
  TempVault v;
  core::VaultConfig cfg;
  cfg.local_api_token = "older";
  ASSERT_TRUE(migrate_legacy_tokens(v.root(), cfg, nullptr));
  EXPECT_EQ(clients_of(v), (std::vector<std::pair<std::string, ClientScope>>{
                               {"Legacy token (before 3.3.7)", ClientScope::Secrets}}));
}

// Settings that could not be saved after the move still hold the tokens at the next unlock;
// a revoked migrated client must not come back from them.
TEST(LegacyTokens, AMovedTokenIsNeverRegisteredAgainEvenAfterItsRevocation) {
  TempVault v;
  core::VaultConfig cfg;
  cfg.local_api_secrets_token = "live";
  // Copied before the first run, because that run empties the keys of `cfg`; the copy plays the
  // settings that still hold the token.
  core::VaultConfig again = cfg;
  ASSERT_EQ(migrate_legacy_tokens(v.root(), cfg, nullptr)->migrated, 1u);
  auto reg = load_client_registry(v.root());
  // Revoking takes the client out of the registry, so from here on only the recorded hash can stop
  // a second registration.
  ASSERT_TRUE(revoke_client(v.root(), reg->clients[0].id));
  auto r = migrate_legacy_tokens(v.root(), again, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->migrated, 0u);
  // Still true with nothing migrated, so that the caller goes on to remove the token from the
  // settings file.
  EXPECT_TRUE(r->settings_changed);
  EXPECT_TRUE(load_client_registry(v.root())->clients.empty());
  // A token some client already has is not added beside it either.
  auto cli = register_client(v.root(), "CLI", ClientScope::Secrets, {}, std::nullopt);
  core::VaultConfig same;
  // This token was never migrated and has no recorded hash; the match against the registry alone
  // has to stop it.
  same.local_api_token = std::string(cli->token.view());
  EXPECT_EQ(migrate_legacy_tokens(v.root(), same, nullptr)->migrated, 0u);
  EXPECT_EQ(load_client_registry(v.root())->clients.size(), 1u);
}

TEST(LegacyTokens, TheCredentialStoreCopyWinsAndIsRemoved) {
  TempVault v;
  MemoryCredentialStore store;
  // Store entries are named by slot and vault id. The notes slot competes with a settings value,
  // while the legacy slot exists in the store only.
  ASSERT_TRUE(store.set_password("api-token.notes.vid", "from-keychain"));
  ASSERT_TRUE(store.set_password("api-token.legacy.vid", "legacy-keychain"));
  core::VaultConfig cfg;
  cfg.vault_id = "vid";
  cfg.local_api_notes_token = "from-settings";
  auto r = migrate_legacy_tokens(v.root(), cfg, &store);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->migrated, 2u);
  auto reg = load_client_registry(v.root());
  EXPECT_EQ(reg->clients[0].token_hash, token_hash("from-keychain"));
  EXPECT_EQ(reg->clients[1].token_hash, token_hash("legacy-keychain"));
  // The outer `*` unwraps the call's result; the optional inside must be empty, meaning the entry
  // is gone.
  EXPECT_FALSE(*store.get_password("api-token.notes.vid"));
  EXPECT_FALSE(*store.get_password("api-token.legacy.vid"));
}

TEST(LegacyTokens, WithoutAVaultIdTheStoreIsUntouchedAndAFailingStoreIsLogged) {
  TempVault v;
  MemoryCredentialStore store;
  // This is the name an empty vault id would produce. The entry must be neither read nor deleted,
  // so the one client comes from the settings token.
  ASSERT_TRUE(store.set_password("api-token.notes.", "kept"));
  core::VaultConfig cfg;
  cfg.local_api_notes_token = "n";
  ASSERT_EQ(migrate_legacy_tokens(v.root(), cfg, &store)->migrated, 1u);
  EXPECT_TRUE(*store.get_password("api-token.notes."));

  TempVault w;
  // From here the store's calls fail. The settings token must still be registered, with one
  // warning for the lookup and one for the deletion.
  store.fail_with = "no bus";
  core::VaultConfig failing;
  failing.vault_id = "vid";
  failing.local_api_secrets_token = "s";
  log::LogCapture capture;
  ASSERT_EQ(migrate_legacy_tokens(w.root(), failing, &store)->migrated, 1u);
  EXPECT_TRUE(
      capture.contains("[clients] keychain lookup for Secrets failed during migration: no bus"));
  EXPECT_TRUE(capture.contains(
      "[clients] could not remove the migrated Secrets token from the keychain: no bus"));
}

TEST(LegacyTokens, AMalformedRegistryFailsTheMoveAndKeepsTheSettingsFile) {
  TempVault v;
  // A lone brace is not valid JSON, so loading the registry fails before anything is saved.
  v.write(".zuzovidodod/clients.json", "{");
  core::VaultConfig cfg;
  cfg.local_api_notes_token = "n";
  std::filesystem::create_directories(v.root() / ".zuzovidodod");
  ASSERT_TRUE(core::write_config(v.root(), cfg));
  EXPECT_FALSE(migrate_legacy_tokens(v.root(), cfg, nullptr));
  log::LogCapture capture;
  // Read back from disk because the failed call above has already emptied the keys of `cfg`.
  core::VaultConfig on_disk = core::read_config(v.root());
  migrate_legacy_tokens_at_unlock(v.root(), on_disk, nullptr);
  EXPECT_TRUE(capture.contains("[vault] API token migration failed: "));
  // The unlock step returned before update_config, so the token is still there for another try.
  EXPECT_EQ(core::read_config(v.root()).local_api_notes_token, "n");
}

// After the unlock's move neither the settings nor their backup hold a live token.
TEST(LegacyTokens, TheUnlockSavesSettingsAndBackupWithoutTokens) {
  TempVault v;
  core::VaultConfig cfg;
  // Both tokens contain "token-text", so one search per file covers the two of them.
  cfg.local_api_notes_token = "srvn_notes-token-text";
  cfg.local_api_secrets_token = "srvs_secrets-token-text";
  std::filesystem::create_directories(v.root() / ".zuzovidodod");
  ASSERT_TRUE(core::write_config(v.root(), cfg));
  ASSERT_TRUE(core::write_config(v.root(), cfg));  // the backup holds them too
  log::LogCapture capture;
  migrate_legacy_tokens_at_unlock(v.root(), core::read_config(v.root()), nullptr);
  EXPECT_TRUE(capture.contains("[vault] Migrated 2 API token(s) into the client registry"));
  for (const char* f : {".zuzovidodod/config.json", ".zuzovidodod/config.json.bak"}) {
    EXPECT_EQ(v.read(f).find("token-text"), std::string::npos) << f;
    // An empty file would pass the search above too, so the content must be there.
    EXPECT_FALSE(v.read(f).empty()) << f;
  }
  // Removing the tokens from the files must not lose them: both are now clients.
  EXPECT_EQ(load_client_registry(v.root())->clients.size(), 2u);
}

}  // namespace
}  // namespace sorvel
