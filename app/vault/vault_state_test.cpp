/*
 * Exercises the vault state through its public calls, with a manual clock for the activity stamps
 * and a temporary vault for the key file check. Lock failures are provoked by poisoning the locks
 * directly, and events are collected as text so that names, payloads and order can be compared in
 * one step.
 */
#include "app/vault/vault_state.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/pages/test_vault.h"
#include "core/crypto/crypto_error.h"
#include "core/util/json.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;

// The healthy reads and stores come first, because the locks stay poisoned for the rest of the
// test. The stamps are checked last and still work, as they are atomics that need neither lock.
TEST(VaultState, KeysAndRootAreCopiesAndPoisonedLocksReadAsNone) {
  auto clock = std::make_shared<core::ManualClock>();
  VaultState v(clock);
  EXPECT_FALSE(v.vault_path());
  EXPECT_FALSE(v.master_key());
  ASSERT_TRUE(v.set_root("/some/vault"));
  ASSERT_TRUE(v.store_master_key(core::SecretBytes(std::vector<std::uint8_t>(32, 7))));
  auto copy = v.master_key();
  ASSERT_TRUE(copy);
  EXPECT_EQ((*copy)[0], 7);
  (*copy)[0] = 9;  // a copy: the cell keeps its value
  EXPECT_EQ((*v.master_key())[0], 7);

  v.master_key_cell->lock.poison();
  EXPECT_FALSE(v.master_key());
  // A poisoned cell refuses a new key with an error, where a read only answers none.
  auto r = v.store_master_key(core::SecretBytes(std::vector<std::uint8_t>(32, 1)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "internal lock error");
  v.root_lock.poison();
  EXPECT_FALSE(v.vault_path());
  EXPECT_FALSE(v.set_root("/x"));

  // Without the clamp in `touch`, -5 cast to unsigned would become an enormous second far in the
  // future.
  clock->set(core::UtcTime{-5, 0});
  v.touch(v.last_ui_activity);
  EXPECT_EQ(v.last_ui_activity.read(), 0u);
  clock->set(core::UtcTime{1234, 0});
  v.touch(v.last_api_activity);
  EXPECT_EQ(v.last_api_activity.read(), 1234u);
}

// Compares whole messages, so any change of wording shows up here, including that of an inner
// error set into an outer text.
TEST(VaultState, ErrorTexts) {
  using core::VaultError;
  EXPECT_EQ(VaultError::too_many_attempts(3).message(), "too many failed attempts \xE2\x80\x94 wait 3 seconds");
  EXPECT_EQ(VaultError::crypto(core::CryptoError::decryption()).message(),
            "crypto error: decryption failed \xE2\x80\x94 wrong password or corrupted data");
  EXPECT_EQ(VaultError::no_vault_open().message(), "vault not found at no vault open");
  EXPECT_EQ(VaultError::sync_rekey_failed("sync not configured").message(),
            "Your password was changed. Sync could not be re-keyed under it (sync not configured). When the "
            "service answers again, open Sync settings \xE2\x80\xBA Advanced recovery and run Force Push; your "
            "other devices follow once their users enter the new password there.");
  EXPECT_EQ(VaultError::recovery_key_write("I/O error: x").message(),
            "could not write the recovery key: I/O error: x");
}

TEST(VaultState, KeyFileCheckTightensTheInternalFolder) {
  testing::TempVault t;
  // The key file does not exist yet, so this call has to fail before it changes any permissions.
  auto r = require_vault_key_file(t.root());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "vault not found at " + t.root().string());
  t.write(".zuzovidodod/vault.key", "x");
  // Opens the folder to everybody, so that the 0700 below can only come from the check.
  fs::permissions(t.root() / ".zuzovidodod", fs::perms::all);
  ASSERT_TRUE(require_vault_key_file(t.root()));
  struct stat st {};
  ASSERT_EQ(::stat((t.root() / ".zuzovidodod").c_str(), &st), 0);
  // The mask removes the file type bits that `st_mode` also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(VaultState, PasswordLengthCountsScalarValues) {
  EXPECT_EQ(count_scalar_values("abc"), 3u);
  EXPECT_EQ(count_scalar_values("\xE2\x82\xAC\xE2\x82\xAC"), 2u);  // two euro signs, 6 bytes
  // One lead byte and three continuation bytes: a byte count would give 4.
  EXPECT_EQ(count_scalar_values("\xF0\x9F\x94\x91"), 1u);
}

}  // namespace
}  // namespace sorvel

namespace sorvel {
namespace {

// Progress events carry their object to the interface, the others null, through the state and
// through both relays; a relay follows the sink as it is when it fires, and none is dropped
// silently into a cleared sink.
TEST(VaultState, EventsReachTheSinkWithTheirPayload) {
  VaultState v;
  std::vector<std::pair<std::string, std::string>> seen;
  v.emit("pages-changed");  // no sink yet: nowhere, and no failure
  v.set_event_sink([&](std::string_view e, const nlohmann::json& payload) {
    // Both arguments are turned into owned strings, since they are only borrowed for the call. A
    // null payload becomes the text `null`.
    seen.emplace_back(std::string(e), core::dump_compact(payload));
  });
  auto names = v.event_relay();
  auto progress = v.payload_event_relay();
  v.emit("vault-auto-lock");
  v.emit("import-progress", nlohmann::json{{"imported", 1}, {"skipped", 0}, {"total", 25}});
  names("pages-changed");
  progress("consolidate-progress", nlohmann::json{{"done", 3}});
  // The relays were made while a sink was set, yet they look it up at each call. The two events
  // after this line therefore add nothing and `seen` stays at four entries.
  v.set_event_sink(nullptr);
  progress("consolidate-progress", nlohmann::json{{"done", 4}});
  names("pages-changed");
  const std::vector<std::pair<std::string, std::string>> want = {
      {"vault-auto-lock", "null"},
      {"import-progress", R"({"imported":1,"skipped":0,"total":25})"},
      {"pages-changed", "null"},
      {"consolidate-progress", R"({"done":3})"},
  };
  EXPECT_EQ(seen, want);
}

}  // namespace
}  // namespace sorvel
