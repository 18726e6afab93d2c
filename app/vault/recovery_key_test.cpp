/*
 * Covers the proposed file name, the rules on where a key may be saved, and resets with and
 * without a check tag. The save test works on files and symbolic links in a temporary folder and
 * reads the result back from disk. The reset tests create a vault in one state, close it, and
 * recover it in a second one, then compare the failure count, key file, settings and hook log with
 * what an unlock would leave.
 */
#include "app/vault/recovery_key.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/vault/test_env.h"
#include "core/crypto/key_file.h"
#include "core/pages/text.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// HomeDir comes first because the "~" in the first path is expanded by the code under test.
TEST(RecoveryKey, FileNameFromTheVaultFolder) {
  HomeDir home;
  const std::string date = recovery_key_date_text();
  EXPECT_EQ(recovery_key_filename("~/Notes"), "Sorvel Recovery Key - Notes - " + date + ".txt");
  EXPECT_EQ(recovery_key_filename("/"), "Sorvel Recovery Key - Vault - " + date + ".txt");
  EXPECT_EQ(recovery_key_filename("/x/.."), "Sorvel Recovery Key - Vault - " + date + ".txt");
}

TEST(RecoveryKey, SavedOnlyOutsideTheVaultAndRecorded) {
  TempVault t;
  const fs::path v = make_vault(t.root() / "v");
  const core::SecretString key("KEYTEXT");
  fs::create_directories(t.root() / "elsewhere");
  // A link outside the vault that leads into it, which comparing path text alone would miss.
  fs::create_symlink(v, t.root() / "elsewhere" / "link");
  // The vault folder itself, a plain child, two spellings that normalise to v/key.txt, and a path
  // through the link whose "new" folder does not exist yet.
  const std::string refused[] = {
      v.string(),
      (v / "key.txt").string(),
      (v / "." / "sub" / ".." / "key.txt").string(),
      (t.root() / "x" / ".." / "v" / "key.txt").string(),
      (t.root() / "elsewhere" / "link" / "new" / "key.txt").string(),  // through a link
  };
  for (const auto& f : refused) {
    auto r = save_recovery_key(key, f, v.string(), std::nullopt);
    ASSERT_FALSE(r) << f;
    EXPECT_TRUE(r.error().message().starts_with(
        "a recovery key must not be saved inside the vault it unlocks"));
  }
  EXPECT_FALSE(fs::exists(v / "key.txt"));
  // A relative path would land wherever the process happens to run, and be recorded so.
  for (const std::string f : {"key.txt", "sub/key.txt", "./key.txt", "../key.txt"}) {
    auto r = save_recovery_key(key, f, v.string(), std::nullopt);
    ASSERT_FALSE(r) << f;
    EXPECT_EQ(r.error().message(),
              "could not write the recovery key: the file path must be absolute: " + f);
    EXPECT_FALSE(fs::exists(f));
  }
  EXPECT_FALSE(core::read_config(v).recovery_key_saved_path);
  // Inside the vault open now, whatever folder the interface named.
  auto other = save_recovery_key(key, (v / "k.txt").string(), (t.root() / "other").string(), v);
  ASSERT_FALSE(other);

  // The path starts with the vault's own text, so a bare prefix comparison would wrongly refuse
  // it. Its two missing folders also make the save create them.
  const fs::path f = v / ".." / "out" / "deep" / "key.txt";  // normalises outside the vault
  auto r = save_recovery_key(key, f.string(), v.string(), std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  // The answer keeps the ".." as given.
  EXPECT_EQ(*r, f.string());
  const std::string text = slurp(f);
  auto lines = core::split_lines(text);
  ASSERT_EQ(lines.size(), 28u);
  EXPECT_EQ(lines[0], "SORVEL RECOVERY KEY");
  EXPECT_EQ(lines[12], "Vault:    " + v.string());
  EXPECT_EQ(lines[18], "    KEYTEXT");
  EXPECT_TRUE(text.ends_with("valid after a password reset.\n"));
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  // The mask drops the file type bits, leaving read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const core::VaultConfig cfg = core::read_config(v);
  EXPECT_EQ(cfg.recovery_key_saved_path, f.string());
  EXPECT_EQ(cfg.recovery_key_saved_at, recovery_key_date_text());

  // The location cannot be recorded: the key is saved all the same.
  fs::remove(core::config_path(v));
  // A directory where the settings file belongs makes the update fail, while the key's own target
  // stays writable.
  fs::create_directory(core::config_path(v));
  EXPECT_TRUE(save_recovery_key(key, (t.root() / "k2.txt").string(), v.string(), std::nullopt));
}

TEST(RecoveryKey, ResetChecksTheKeyCountsWrongOnesAndOpensTheVault) {
  TempVault t;
  VaultEnv e;
  const fs::path v = t.root() / "v";
  auto created = create_vault(e.v, e.s, pw(), v.string());
  ASSERT_TRUE(created);
  // One process opens a vault at a time: the creating state lets it go first.
  close_vault_keys(e.v, e.s);
  const std::string key_file = slurp(v / ".zuzovidodod" / "vault.key");

  VaultEnv r;
  // Well-formed Base64 of 32 bytes, so it is the comparison with the vault's tag that refuses it
  // and counts a failure.
  const core::SecretString wrong(core::recovery_key_text(std::vector<std::uint8_t>(32, 9)));
  auto bad = recover_with_key(r.v, r.s, wrong, pw("new password 123"), v.string(), std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "crypto error: invalid vault key file: recovery key does not match this vault");
  EXPECT_EQ(r.v.unlock_throttle.failed_attempts(), 1u);
  EXPECT_EQ(slurp(v / ".zuzovidodod" / "vault.key"), key_file);
  // The right key does not help here: the length is checked before the key is looked at.
  auto short_pw = recover_with_key(r.v, r.s, *created, pw("short"), v.string(), std::nullopt);
  EXPECT_EQ(short_pw.error().message(), "password too short: minimum 12 characters required");

  testing::HookLog log;
  // Attached only now, so the log holds the hooks of the successful reset alone.
  r.s.hooks = log.hooks();
  auto ok = recover_with_key(r.v, r.s, *created, pw("new password 123"), v.string(), std::nullopt);
  ASSERT_TRUE(ok) << ok.error().message();
  // Index, local services and inbox, as after an unlock.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"open " + v.string(), "services " + v.string(),
                                                  "inbox " + v.string() + " 32"}));
  // The reset seals the same master key, so the text handed back equals the one from creation.
  EXPECT_EQ(ok->view(), created->view());
  EXPECT_EQ(r.v.unlock_throttle.failed_attempts(), 0u);
  EXPECT_EQ(r.v.vault_path(), v);
  r.sleeper->settle();
  EXPECT_EQ(r.sleeper->running(), 3u);  // the timers and the memory cleanup, as after an unlock
  close_vault_keys(r.v, r.s);
  // A fresh state goes through the file on disk: the old password must fail and the new one open
  // it.
  VaultEnv u;
  EXPECT_FALSE(unlock_vault(u.v, u.s, pw(), v.string(), std::nullopt));
  EXPECT_TRUE(unlock_vault(u.v, u.s, pw("new password 123"), v.string(), std::nullopt));
}

TEST(RecoveryKey, WithoutACheckValueTheKeyMustOpenTheVaultsSecrets) {
  TempVault t;
  VaultEnv e;
  const fs::path v = t.root() / "v";
  auto created = create_vault(e.v, e.s, pw(), v.string());
  ASSERT_TRUE(created);
  // Removing the tag sends the reset down the path that tests the key on sealed data.
  ASSERT_TRUE(core::update_config(v, [](core::VaultConfig& c) { c.master_key_verify.reset(); }));
  close_vault_keys(e.v, e.s);
  VaultEnv r;
  std::string unpadded(created->view());
  // The 44 characters for 32 bytes end in one "="; dropping it leaves 43, which the decoder
  // rejects.
  unpadded.pop_back();
  auto b64 = recover_with_key(r.v, r.s, core::SecretString(unpadded), pw("new password 123"), v.string(), std::nullopt);
  ASSERT_FALSE(b64);
  EXPECT_EQ(b64.error().message(), "crypto error: invalid vault key file: recovery key is not valid base64");
  EXPECT_EQ(r.v.unlock_throttle.failed_attempts(), 0u);

  // A vault with no sealed value at all accepts the key and keeps the old key file aside.
  testing::HookLog log;
  r.s.hooks = log.hooks();
  auto ok = recover_with_key(r.v, r.s, *created, pw("new password 123"), v.string(), std::nullopt);
  ASSERT_TRUE(ok) << ok.error().message();
  // Index, local services and inbox, as after an unlock.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"open " + v.string(), "services " + v.string(),
                                                  "inbox " + v.string() + " 32"}));
  EXPECT_TRUE(fs::exists(v / ".zuzovidodod" / "vault.key.recovery.bak"));
  // The reset has put back the tag, computed from the key it recovered.
  EXPECT_EQ(core::read_config(v).master_key_verify, core::recovery_check_tag(r.v.master_key()->span()));

  // With a sealed value in a page, another key is refused before anything is written.
  t.write("v/general/p.md", page_text("p", "P", ":::secret[x]\nenc:v1:" +
                                                     *core::encrypt_string(r.v.master_key()->span(), "pw: 1") +
                                                     "\n:::\n"));
  // The successful reset recorded the tag again, so it is cleared once more to reach the search
  // through pages.
  ASSERT_TRUE(core::update_config(v, [](core::VaultConfig& c) { c.master_key_verify.reset(); }));
  // Right in form and length, so only the failed decryption of the value in p.md can refuse it.
  const core::SecretString other(core::recovery_key_text(std::vector<std::uint8_t>(32, 5)));
  auto refused = recover_with_key(r.v, r.s, other, pw("new password 456"), v.string(), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "crypto error: invalid vault key file: recovery key does not open this vault's secrets");
}

}  // namespace
}  // namespace sorvel
