/*
 * Checks the biometric calls on a platform that offers no biometrics, against a temporary vault
 * and a credential store in memory. One test piles up failures in the throttle of the vault state
 * and shows that unlocking by password is held back by the same counter. The other follows keyring
 * entries from a shared name to one that carries the vault's id, until switching biometrics off
 * deletes them.
 */
#include "app/vault/biometric.h"

#include <gtest/gtest.h>

#include "app/vault/test_env.h"
#include "core/crypto/key_file.h"
#include "core/util/encoding.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using namespace std::chrono_literals;

TEST(Biometric, NothingIsAvailableAndAttemptsCountTowardsTheLockout) {
  TempVault t;
  VaultEnv e;
  MemoryCredentialStore store;
  EXPECT_FALSE(biometric_available());
  EXPECT_EQ(biometric_enroll(e.v, store, "face").error().message(), "invalid biometric mode: face");
  EXPECT_EQ(biometric_enroll(e.v, store, std::nullopt).error().message(),
            "biometric authentication failed: no vault is open");
  EXPECT_EQ(biometric_status(e.v).error().message(), "biometric authentication failed: vault is locked");
  EXPECT_TRUE(biometric_disable(e.v, store));

  auto missing = biometric_unlock(e.v, (t.root() / "none").string());
  EXPECT_EQ(missing.error().message(),
            "biometric authentication failed: vault not found at " + (t.root() / "none").string());
  // Six biometric calls have run by now, and just one may have counted as a failed attempt.
  EXPECT_EQ(e.v.unlock_throttle.failed_attempts(), 1u);

  const fs::path v = t.root() / "v";
  ASSERT_TRUE(create_vault(e.v, e.s, pw(), v.string()));
  EXPECT_EQ(biometric_enroll(e.v, store, "reauth").error().message(),
            "biometric not available on this platform");
  // Below five failures there is no wait, so these four calls still get the platform's answer;
  // after them the count stands at 5 and the next call is refused.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(biometric_verify(e.v).error().message(), "biometric not available on this platform");
  EXPECT_EQ(e.v.unlock_throttle.failed_attempts(), 5u);
  // Time moves by hand, so the wait left does not depend on how fast the test runs.
  e.clock->advance(200ms);
  const std::string wait = "too many failed attempts \xE2\x80\x94 wait 1 seconds";
  EXPECT_EQ(biometric_verify(e.v).error().message(), wait);
  EXPECT_EQ(biometric_unlock(e.v, v.string()).error().message(), wait);
  // Even the password the vault was created with is refused during the wait, so changing the way
  // of unlocking gains no extra tries.
  EXPECT_EQ(unlock_vault(e.v, e.s, pw(), v.string(), std::nullopt).error().message(), wait);
  EXPECT_EQ(e.v.unlock_throttle.failed_attempts(), 5u);  // refusals are not failures
  EXPECT_EQ(*biometric_status(e.v), "disabled");
}

TEST(Biometric, EntriesAreScopedToTheVaultAndLegacyOnesMovedOnlyWhenTheyBelong) {
  TempVault t;
  VaultEnv e;
  MemoryCredentialStore store;
  const fs::path v = t.root() / "v";
  ASSERT_TRUE(create_vault(e.v, e.s, pw(), v.string()));
  ASSERT_TRUE(core::update_config(v, [](core::VaultConfig& c) { c.vault_id.reset(); }));
  // A vault without an id gets the answer false, not an error, and has an id in its settings
  // afterwards.
  EXPECT_FALSE(*biometric_enrolled(store, v.string()));
  const auto id = core::read_config(v).vault_id;
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 36u);

  // A legacy entry of another vault stays where it is.
  const std::vector<std::uint8_t> foreign(32, 3);
  // The entry name is the same as in the case below; the bytes differ from this vault's master
  // key, and that decides whether the entry moves.
  ASSERT_TRUE(store_keyring_entry(store, "master-key", foreign));
  EXPECT_FALSE(*biometric_enrolled(store, v.string()));
  EXPECT_TRUE(*store.get_password("master-key"));

  // This vault's legacy entries move, the group key with them.
  auto key = e.v.master_key();
  // Replaces the foreign entry, since the memory store keeps one entry per name.
  ASSERT_TRUE(store_keyring_entry(store, "master-key", key->span()));
  ASSERT_TRUE(store_keyring_entry(store, "group-key", std::vector<std::uint8_t>(32, 4)));
  EXPECT_TRUE(*biometric_enrolled(store, v.string()));
  EXPECT_FALSE(*store.get_password("master-key"));
  EXPECT_FALSE(*store.get_password("group-key"));
  auto moved = open_keyring_entry(store, "master-key." + *id);
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ(core::hex_encode((**moved).span()), core::hex_encode(key->span()));
  EXPECT_TRUE(*store.get_password("group-key." + *id));

  // Set by hand because enrolling cannot succeed here; the check below then sees a real change
  // from "reauth" to "disabled".
  ASSERT_TRUE(core::update_config(v, [](core::VaultConfig& c) { c.biometric_mode = "reauth"; }));
  ASSERT_TRUE(biometric_disable(e.v, store));
  EXPECT_FALSE(*store.get_password("master-key." + *id));
  EXPECT_FALSE(*store.get_password("group-key." + *id));
  EXPECT_EQ(core::read_config(v).biometric_mode, "disabled");

  store.fail_with = "the store is locked";
  EXPECT_EQ(biometric_disable(e.v, store).error().message(), "keychain error: the store is locked");
}

}  // namespace
}  // namespace sorvel
