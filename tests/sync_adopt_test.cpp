// A vault whose id differs from the account's takes the account's id through the interface's
// command, against the local stand-in of the hosted sync service: the password check (counted by
// the throttle), the stages in order, the biometric entries following the id or biometric unlock
// switched off, and the account's copy replaced by a fresh snapshot under the new group key.

#include <gtest/gtest.h>

#include <mutex>

#include "app/commands/sync_commands.h"
#include "app/commands/test_call.h"
#include "app/state/state_registry.h"
#include "app/sync/v2/test_device.h"
#include "app/vault/biometric.h"
#include "core/crypto/key_file.h"
#include "core/sync/sync_state.h"
#include "core/util/encoding.h"
#include "core/util/json.h"
#include "core/vault/settings_file.h"
#include "tests/fakes/sync_service.h"

namespace sorvel {
namespace {

using nlohmann::json;
using testing::SyncDevice;

constexpr std::string_view kPassword = "the vault's own password";

// A store in memory that refuses to write one entry.
struct RefusingStore : MemoryCredentialStore {
  std::string refused;
  std::expected<void, std::string> set_password(std::string_view user, std::string_view password) override {
    if (user == refused) return std::unexpected(std::string("the store said no"));
    return MemoryCredentialStore::set_password(user, password);
  }
};

class SyncAdopt : public ::testing::Test {
 protected:
  void SetUp() override {
    SORVEL_START_SYNC_SERVICE(service, testing::kTestAccount, testing::kTestVaultId, testing::kTestGroupId);
    ASSERT_TRUE(commands::register_sync_commands(table));
    // The vault's key file holds the key in memory; its id is its own, not the account's.
    ASSERT_TRUE(core::write_key_file(kPassword, testing::filled_key(100).span(),
                                     d.root() / ".zuzovidodod/vault.key"));
    d.vault->set_event_sink([this](std::string_view event, const json& payload) {
      std::lock_guard lock(events_mutex);
      if (event == "vault-identity-progress")
        events.push_back(*core::parse_json(commands::raw_json_text(payload).value_or("null")));
    });
    d.join(service->url());
    core::SyncStateV2 s = d.state();
    s.vault_id = "vault-local";
    ASSERT_TRUE(core::write_sync_state(d.root(), s));
  }

  commands::IpcAnswer adopt(std::string_view password) {
    auto r = std::make_shared<StateRegistry>();
    r->manage(d.sync, "SyncV2Managed");
    r->manage(d.vault, "VaultState");
    return testing::call_command(table, runtime, "sync_v2_adopt_account_vault", {{"password", password}}, r);
  }
  std::vector<std::string> stages() {
    std::lock_guard lock(events_mutex);
    std::vector<std::string> out;
    for (const json& e : events) out.push_back(e["stage"]);
    events.clear();
    return out;
  }
  bool has(CredentialStore& store, const std::string& user) {
    auto got = store.get_password(user);
    return got && got->has_value();
  }

  std::unique_ptr<testing::SyncServiceStandIn> service;
  SyncDevice d{"device-a", 1, "vault-local"};
  commands::CommandTable table;
  AsyncRuntime runtime{2};
  std::mutex events_mutex;
  std::vector<json> events;
};

TEST_F(SyncAdopt, EveryStageInOrderAfterAWrongPassword) {
  auto wrong = adopt("not the password, surely");
  EXPECT_EQ(wrong.json, R"("That is not this vault's master password")");
  EXPECT_EQ(d.vault->unlock_throttle.failed_attempts(), 1u);
  EXPECT_EQ(stages(), std::vector<std::string>{"checking-password"});

  auto adopted = adopt(kPassword);
  ASSERT_TRUE(adopted.ok) << adopted.json;
  EXPECT_EQ(adopted.json,
            R"({"previous_vault_id":"vault-local","vault_id":"vault-1","biometric":"none","pushed_version":1,"push_error":null})");
  EXPECT_EQ(d.vault->unlock_throttle.failed_attempts(), 0u);
  EXPECT_EQ(stages(), (std::vector<std::string>{"checking-password", "asking-account", "recording-id", "moving-keys",
                                                "reconnecting", "clearing", "packing", "uploading", "recording"}));
  EXPECT_EQ(core::read_config(d.root()).vault_id, "vault-1");
  EXPECT_EQ(d.state().vault_id, "vault-1");
  const auto group = group_key_for_password(kPassword, "vault-1");
  EXPECT_EQ(core::hex_encode(d.vault->group_key()->span()), core::hex_encode(group.span()));
  const json state = service->state();
  ASSERT_EQ(state["versions"].size(), 1u);
  EXPECT_EQ(state["versions"][0]["type"], "snapshot");
  testing::TempDir out;
  const json exported = service->control(
      "/__test__/export", {{"dir", out.path().string()}, {"group_key", core::hex_encode(group.span())}});
  EXPECT_FALSE(exported["bundles"][0].contains("error")) << exported.dump();

  EXPECT_EQ(adopt(kPassword).json, R"("This vault already has the account's vault id; there is nothing to change")");
}

// The adoption's password check is one more way to guess the vault's password, so it answers to
// the unlock throttle: after five failures the next try, even with the right password, is
// refused before the password is looked at, and nothing of the vault changes until the wait is over.
TEST_F(SyncAdopt, ManyWrongPasswordsAreRefusedByTheThrottleUntilTheWaitIsOver) {
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(adopt("not the password, surely").json, R"("That is not this vault's master password")");
  EXPECT_EQ(d.vault->unlock_throttle.failed_attempts(), 5u);
  stages();
  // The throttle's text rounds the wait up: with no time gone, one more than the wait's seconds.
  const std::string refused =
      "\"too many failed attempts \xE2\x80\x94 wait " + std::to_string(throttle_wait_seconds(5) + 1) + " seconds\"";
  EXPECT_EQ(adopt(kPassword).json, refused);
  EXPECT_EQ(adopt("not the password, surely").json, refused);
  EXPECT_EQ(d.vault->unlock_throttle.failed_attempts(), 5u) << "a refused try is not a failure of its own";
  EXPECT_EQ(stages(), (std::vector<std::string>{"checking-password", "checking-password"}));
  EXPECT_EQ(core::read_config(d.root()).vault_id, "vault-local");
  EXPECT_EQ(d.state().vault_id, "vault-local");
  EXPECT_EQ(service->state()["versions"].size(), 0u);

  d.clock->advance(std::chrono::seconds(throttle_wait_seconds(5)));
  auto adopted = adopt(kPassword);
  ASSERT_TRUE(adopted.ok) << adopted.json;
  EXPECT_EQ(d.vault->unlock_throttle.failed_attempts(), 0u);
  EXPECT_EQ(core::read_config(d.root()).vault_id, "vault-1");
}

TEST_F(SyncAdopt, BiometricEntriesFollowTheIdOrBiometricUnlockGoesOff) {
  ASSERT_TRUE(store_master_key_entry(*d.store, "vault-local", testing::filled_key(100).span()));
  ASSERT_TRUE(store_group_key_entry(*d.store, "vault-local", testing::filled_key(1).span()));
  auto moved = adopt(kPassword);
  ASSERT_TRUE(moved.ok) << moved.json;
  EXPECT_NE(moved.json.find(R"("biometric":"moved")"), std::string::npos) << moved.json;
  EXPECT_TRUE(has(*d.store, "master-key.vault-1"));
  EXPECT_TRUE(has(*d.store, "group-key.vault-1"));
  EXPECT_FALSE(has(*d.store, "master-key.vault-local"));
  EXPECT_FALSE(has(*d.store, "group-key.vault-local"));
}

TEST_F(SyncAdopt, ARefusedWriteSwitchesBiometricUnlockOff) {
  auto refusing = std::make_shared<RefusingStore>();
  refusing->refused = "group-key.vault-1";
  d.sync->set_credentials(refusing);  // the device registers again with a key kept there
  ASSERT_TRUE(store_master_key_entry(*refusing, "vault-local", testing::filled_key(100).span()));
  ASSERT_TRUE(store_group_key_entry(*refusing, "vault-local", testing::filled_key(1).span()));
  core::VaultConfig c = core::read_config(d.root());
  c.biometric_mode = "enabled";
  ASSERT_TRUE(core::write_config(d.root(), c));

  auto off = adopt(kPassword);
  ASSERT_TRUE(off.ok) << off.json;
  EXPECT_NE(off.json.find(R"("biometric":"off")"), std::string::npos) << off.json;
  EXPECT_EQ(core::read_config(d.root()).biometric_mode, "disabled");
  EXPECT_TRUE(has(*refusing, "master-key.vault-1"));
  EXPECT_FALSE(has(*refusing, "master-key.vault-local"));
  EXPECT_FALSE(has(*refusing, "group-key.vault-local"));
}

}  // namespace
}  // namespace sorvel
