/*
 * Checks the settings rules on bare records, then the commands on a vault created on disk. The
 * save test plays the interface's round trip: it reads the shown record, edits it, sends it back
 * and compares the file with what was stored before. Each later step builds on the file left by
 * the one before it, so the order of the steps matters.
 */
#include "app/vault/settings_commands.h"

#include <cmath>

#include <gtest/gtest.h>

#include "app/vault/test_env.h"
#include "core/util/json.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using core::VaultConfig;
using namespace testing;

// Each row starts from a default record and edits only what it names, so the accepted rows also
// prove that the defaults break no rule.
TEST(SettingsCommands, RulesRefuseTheFirstBrokenValue) {
  struct Case {
    void (*edit)(VaultConfig&);
    std::string expect;  // "" = accepted
  } cases[] = {
      {[](VaultConfig& c) { c.ui_scale = 1.4; }, ""},
      {[](VaultConfig& c) { c.ui_scale = 1.4000001; }, "invalid config: ui_scale must be 0.8\xE2\x80\x93" "1.4, got 1.4000001"},
      {[](VaultConfig& c) { c.ui_scale = std::nan(""); }, "invalid config: ui_scale must be 0.8\xE2\x80\x93" "1.4, got nan"},
      {[](VaultConfig& c) { c.ui_scale = 2.0; }, "invalid config: ui_scale must be 0.8\xE2\x80\x93" "1.4, got 2"},
      {[](VaultConfig& c) { c.key_lock_minutes = 0; c.auto_lock_minutes = 1440; }, ""},
      {[](VaultConfig& c) { c.key_lock_minutes = 10; c.auto_lock_minutes = 15; },
       "invalid config: key_lock_minutes (10) must be >= auto_lock_minutes (15)"},
      {[](VaultConfig& c) { c.key_lock_minutes = 15; c.auto_lock_minutes = 15; }, ""},
      {[](VaultConfig& c) { c.auto_lock_minutes = 0; }, ""},
      {[](VaultConfig& c) { c.auto_lock_minutes = 1441; },
       "invalid config: auto_lock_minutes must be 0 (disabled) or 1\xE2\x80\x93" "1440, got 1441"},
      {[](VaultConfig& c) { c.attachment_size_limit_mb = 0; },
       "invalid config: attachment_size_limit_mb must be 1\xE2\x80\x93" "25, got 0"},
      {[](VaultConfig& c) { c.trash_retention_days = 6; },
       "invalid config: trash_retention_days must be 7\xE2\x80\x93" "90, got 6"},
      {[](VaultConfig& c) { c.trash_retention_days = 91; },
       "invalid config: trash_retention_days must be 7\xE2\x80\x93" "90, got 91"},
      {[](VaultConfig& c) { c.trash_retention_days = 7; }, ""},
      {[](VaultConfig& c) { c.trash_retention_days = 90; }, ""},
      {[](VaultConfig& c) { c.local_api_port = 1023; },
       "invalid config: local_api_port must be 1024\xE2\x80\x93" "65535, got 1023"},
      {[](VaultConfig& c) { c.local_api_port = 65535; }, ""},
      {[](VaultConfig& c) {
         // Both values are out of range. The retention rules are tested before the trash rule, so
         // only the first one is reported.
         c.memory_semantic_retention_days = 3651;
         c.trash_retention_days = 1;
       },
       "invalid config: memory_semantic_retention_days must be 0 (keep) or at most 3650, got 3651"},
      {[](VaultConfig& c) { c.sync_backend = ""; }, ""},
      {[](VaultConfig& c) { c.sync_backend = "Hosted"; },
       "invalid config: sync_backend must be local_git, hosted, gdrive, or empty, got 'Hosted'"},
      {[](VaultConfig& c) { c.secret_access_mode = ""; },
       "invalid config: secret_access_mode must be auto or approve, got ''"},
      {[](VaultConfig& c) { c.editor_font_size = 7; },
       "invalid config: editor_font_size must be 0 (default) or 8\xE2\x80\x93" "72, got 7"},
      {[](VaultConfig& c) { c.biometric_mode = "face"; },
       "invalid config: biometric_mode must be disabled, reauth, or primary, got 'face'"},
  };
  for (const auto& c : cases) {
    VaultConfig cfg;
    c.edit(cfg);
    auto r = check_vault_config(cfg);
    // An accepted record becomes an empty text, so one comparison covers both outcomes and a
    // failure prints the message received.
    EXPECT_EQ(r ? std::string() : r.error().message(), c.expect);
  }
}

TEST(SettingsCommands, SaveKeepsOwnedKeysAndReadHidesCredentials) {
  TempVault t;
  VaultEnv e;
  // No vault has been created in this environment yet, so each of the three commands must refuse
  // before it touches any file.
  EXPECT_EQ(get_vault_config(e.v).error().message(), "vault not found at no vault open");
  EXPECT_EQ(set_vault_config(e.v, VaultConfig{}).error().message(), "vault not found at no vault open");
  EXPECT_EQ(reset_to_defaults(e.v).error().message(), "vault not found at no vault open");
  const fs::path v = t.root() / "v";
  ASSERT_TRUE(create_vault(e.v, e.s, pw(), v.string()));
  // Written straight to the file, past set_vault_config, so that there is a stored credential for
  // the read to hide.
  ASSERT_TRUE(core::update_config(v, [](VaultConfig& c) { c.account_credential = "acct-secret"; }));
  const VaultConfig stored = core::read_config(v);
  // Makes the null checks below meaningful: the token really exists in the file, so a null in the
  // shown record means it was hidden.
  ASSERT_TRUE(stored.local_api_notes_token);

  auto shown = core::parse_json(*get_vault_config(e.v));
  ASSERT_TRUE(shown);
  EXPECT_TRUE((*shown)["local_api_notes_token"].is_null());
  EXPECT_TRUE((*shown)["local_api_secrets_token"].is_null());
  EXPECT_TRUE((*shown)["account_credential"].is_null());
  EXPECT_EQ((*shown)["vault_id"], *stored.vault_id);

  // What the interface sends back: the shown record, edited.
  auto given = VaultConfig::from_value(*shown);
  // The shown JSON also holds the account_signed_in key, which is no part of the record; parsing
  // has to accept it.
  ASSERT_TRUE(given);
  given->theme = "light";
  given->biometric_mode = "face";  // owned by the biometric commands: ignored
  // The save does not fail over owned keys. It succeeds and quietly keeps the stored value, as the
  // comparison further down shows.
  given->master_key_verify = "forged";
  ASSERT_TRUE(set_vault_config(e.v, *given));
  VaultConfig after = core::read_config(v);
  EXPECT_EQ(after.theme, "light");
  EXPECT_EQ(after.biometric_mode, "disabled");
  EXPECT_EQ(after.master_key_verify, stored.master_key_verify);
  EXPECT_EQ(after.local_api_notes_token, stored.local_api_notes_token);
  // The given record carried a null here, which the merge takes as unchanged.
  EXPECT_EQ(after.account_credential, "acct-secret");
  // Still the reply read before the save, when the credential had already been put in the file.
  EXPECT_EQ((*shown)["account_signed_in"], true);

  // A sign-in sends the new credential; the reply hides it again; an empty one signs out.
  given->account_credential = "acct-new";
  ASSERT_TRUE(set_vault_config(e.v, *given));
  EXPECT_EQ(core::read_config(v).account_credential, "acct-new");
  auto again = core::parse_json(*get_vault_config(e.v));
  EXPECT_TRUE((*again)["account_credential"].is_null());
  EXPECT_EQ((*again)["account_signed_in"], true);
  // Unlike null, an empty text removes the stored credential, and the next read reports that
  // nobody is signed in.
  given->account_credential = "";
  ASSERT_TRUE(set_vault_config(e.v, *given));
  EXPECT_FALSE(core::read_config(v).account_credential);
  EXPECT_EQ((*core::parse_json(*get_vault_config(e.v)))["account_signed_in"], false);
  // Back to none, as the interface would send it, so the refusal below comes from the trash rule
  // alone.
  given->account_credential.reset();

  given->trash_retention_days = 3;
  // The whole text of the file is compared, so a refused save that rewrote even one other key
  // would be caught.
  const std::string before = slurp(core::config_path(v));
  EXPECT_EQ(set_vault_config(e.v, *given).error().message(),
            "invalid config: trash_retention_days must be 7\xE2\x80\x93" "90, got 3");
  EXPECT_EQ(slurp(core::config_path(v)), before);
}

// Starts from a vault with changed settings and damaged folders, then checks three things: values
// put back to their defaults, values left alone, and what happened on disk.
TEST(SettingsCommands, ResetPutsBackDefaultsAndMissingFolders) {
  TempVault t;
  VaultEnv e;
  const fs::path v = t.root() / "v";
  ASSERT_TRUE(create_vault(e.v, e.s, pw(), v.string()));
  ASSERT_TRUE(core::update_config(v, [](VaultConfig& c) {
    c.theme = "light";
    // Set to show that the reset leaves this value alone; it must still be 5 at the end.
    c.key_lock_minutes = 5;
    c.markdown_extensions = std::map<std::string, bool>{{"math", false}};
  }));
  fs::remove_all(v / "credentials");
  fs::remove_all(v / "shared");
  // The path is relative to the temporary folder, so this puts a plain file where the vault's own
  // folder was. The reset must neither replace it nor fail because of it.
  t.write("v/shared", "a file");
  auto r = reset_to_defaults(e.v);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, R"({"ok":true,"message":"Settings reset to defaults. Help pages refreshed. Missing folders created."})");
  const VaultConfig c = core::read_config(v);
  EXPECT_EQ(c.theme, "dark");
  EXPECT_EQ(c.encrypted_page_display, "blur");
  // The reset removes the map altogether, so the "math" switch set above leaves no entry behind.
  EXPECT_FALSE(c.markdown_extensions);
  EXPECT_EQ(c.key_lock_minutes, 5u);
  EXPECT_EQ(c.help_pages_version, "4.2.1");  // reinstalled
  // The removed folder is created again, whereas the name taken by a file keeps that file and its
  // content.
  EXPECT_TRUE(fs::is_directory(v / "credentials"));
  EXPECT_EQ(slurp(v / "shared"), "a file");
}

}  // namespace
}  // namespace sorvel
