/*
 * Runs password checks and changes against real vaults in temporary folders, with an in-memory
 * credential store. The tests follow the failure count, the bytes of vault.key and the store
 * entries from step to step, so each call depends on the state left by the ones before it.
 */
#include "app/vault/password.h"

#include <gtest/gtest.h>

#include "app/vault/biometric.h"
#include "app/vault/test_env.h"
#include "app/vault/vault_lock.h"
#include "core/util/encoding.h"
#include "core/vault/settings_file.h"
#include "app/vault/recovery_key.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using namespace testing;

TEST(Password, VerifyPassesTheThrottleAndReadsTheFile) {
  TempVault t;
  VaultEnv e;
  auto no_vault = verify_password(e.v, pw());
  EXPECT_EQ(no_vault.error().message(), "vault not found at no vault open");
  // Having no vault open is not a wrong password, so nothing is counted.
  EXPECT_EQ(e.v.unlock_throttle.failed_attempts(), 0u);
  ASSERT_TRUE(create_vault(e.v, e.s, pw(), (t.root() / "v").string()));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(verify_password(e.v, pw("nope")).error().message(), "incorrect password");
  EXPECT_EQ(e.v.unlock_throttle.failed_attempts(), 4u);
  ASSERT_TRUE(key_lock_vault(e.v, e.s));
  EXPECT_TRUE(verify_password(e.v, pw()));  // reads the file, not the held key
  EXPECT_EQ(e.v.unlock_throttle.failed_attempts(), 0u);
}

TEST(Password, ChangeReSealsTheKeyFileAndRefreshesTheCredentialStore) {
  TempVault t;
  VaultEnv e;
  const fs::path v = t.root() / "v";
  auto recovery = create_vault(e.v, e.s, pw(), v.string());
  ASSERT_TRUE(recovery);
  const fs::path key_file = v / ".zuzovidodod" / "vault.key";
  const std::string before = slurp(key_file);
  MemoryCredentialStore store;

  // Both passwords are unacceptable, and the length error wins because it is checked first. This
  // call therefore adds nothing to the count, which is 1 after the next one.
  auto short_new = change_master_password(e.v, &store, pw("wrong old one"), pw("elevenchars"));
  EXPECT_EQ(short_new.error().message(), "password too short: minimum 12 characters required");
  auto wrong_old = change_master_password(e.v, &store, pw("wrong old one"), pw("a new password"));
  EXPECT_EQ(wrong_old.error().message(),
            "crypto error: decryption failed \xE2\x80\x94 wrong password or corrupted data");
  EXPECT_EQ(slurp(key_file), before);
  EXPECT_EQ(e.v.unlock_throttle.failed_attempts(), 1u);

  // The same password again: a new salt and nonce, the same group key.
  auto group = e.v.group_key();
  ASSERT_TRUE(change_master_password(e.v, &store, pw(), pw()));
  EXPECT_NE(slurp(key_file), before);
  // The group key follows from the password and the vault id, so fresh sealing of the file leaves
  // it equal.
  EXPECT_EQ(core::hex_encode(e.v.group_key()->span()), core::hex_encode(group->span()));
  const std::string id = *core::read_config(v).vault_id;
  EXPECT_FALSE(*store.get_password("master-key." + id));  // biometric_mode "disabled"

  // Any mode other than "disabled" turns the store refresh on.
  ASSERT_TRUE(core::update_config(v, [](core::VaultConfig& c) { c.biometric_mode = "reauth"; }));
  ASSERT_TRUE(key_lock_vault(e.v, e.s));
  ASSERT_TRUE(change_master_password(e.v, &store, pw(), pw("a new password")));
  EXPECT_FALSE(*store.get_password("master-key." + id));  // key-locked: no master key to copy
  EXPECT_TRUE(*store.get_password("group-key." + id));

  // The key-locked state still holds the vault against every other opening.
  EXPECT_FALSE(unlock_vault(e.v, e.s, pw(), v.string(), std::nullopt));
  // The same state can open the vault again once the password matches the re-sealed file.
  EXPECT_TRUE(unlock_vault(e.v, e.s, pw("a new password"), v.string(), std::nullopt));
  // The key issued at creation still works after two changes, since they sealed the same master
  // key.
  EXPECT_TRUE(recover_with_key(e.v, e.s, *recovery, pw("third password"), v.string(), std::nullopt));
}

}  // namespace
}  // namespace sorvel
