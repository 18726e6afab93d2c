// Rebuilding a vault on a newly linked computer from the local stand-in of the hosted sync
// service: with the master password, with the recovery key and a new password, and what a failed
// restore leaves (nothing of its own in the target folder, no vault open).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>

#include "app/commands/api/api_commands.h"
#include "app/commands/sync_commands.h"
#include "app/commands/test_call.h"
#include "app/git/git_state.h"
#include "app/git/staging.h"
#include "app/local_api/desktop_services.h"
#include "app/local_api/server.h"
#include "app/managed_states.h"
#include "app/net/http_client.h"
#include "app/pages/secret.h"
#include "app/state/state_registry.h"
#include "app/sync/v2/account_link.h"
#include "app/sync/v2/test_device.h"
#include "app/vault/open_lock.h"
#include "app/vault/test_env.h"
#include "core/crypto/key_file.h"
#include "core/crypto/sealed.h"
#include "core/sync/git_test_util.h"
#include "core/util/encoding.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "core/vault/atomic_write.h"
#include "core/vault/settings_file.h"
#include "tests/fakes/sync_service.h"
#include "tests/free_port.h"
#include "tests/peer.h"
#include "tests/peer_util.h"
#include "tests/wait.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::SyncDevice;
using testing::SyncServiceStandIn;

// Both passwords meet the minimum of 12 characters that a restore demands; "elevenchars" in the
// first test has 11 and falls one short.
constexpr std::string_view kSyncRestorePassword = "correct horse battery";
constexpr std::string_view kNewPassword = "a brand new passphrase";

std::string restore_page(std::string_view id, std::string_view title, std::string_view body) {
  return testing::page_text(id, title, body, "", "2024-01-01T00:00:00Z");
}

// Sorted because a directory iterator promises no order, so that the result can be compared with a
// fixed list. Only the top level is listed.
std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class SyncRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    SORVEL_START_SYNC_SERVICE(service, testing::kTestAccount, testing::kTestVaultId, testing::kTestGroupId);
    allow_loopback_http_for_account_link(true);
    ASSERT_TRUE(commands::register_sync_commands(table, b.store));
  }
  void TearDown() override { allow_loopback_http_for_account_link(false); }

  // The first computer: its group key comes from the master password, as an unlock makes it.
  // With `publish`, its engine commits and publishes the restore keys.
  void first_device(bool publish = true) {
    // The master key has to be gone before the engine is made and pushes: with no key to wrap, the
    // history reaches the account without a restore key. The group key below is still stored, so
    // the push itself works.
    if (!publish) {
      auto guard = a.vault->master_key_cell->lock.lock();
      a.vault->master_key_cell->key.reset();
    }
    // A restore derives its group key from the typed password and the vault id, so A must encrypt
    // under the key derived from the same two values. A failing ASSERT in this helper leaves only
    // the helper, not the test that called it.
    ASSERT_TRUE(a.vault->store_group_key(
        group_key_for_password(kSyncRestorePassword, testing::kTestVaultId)));
    a.join(service->url());
    a.commit_page("general/start.md", restore_page("p0", "Start", "first words\n"));
    auto pushed = a.engine()->push();
    ASSERT_TRUE(pushed) << pushed.error().message();
  }

  // The registry is new for each call, but the states in it are B's own, so a vault opened by one
  // command is still open for the next.
  commands::IpcAnswer call(const std::string& name, json payload) {
    auto r = std::make_shared<StateRegistry>();
    r->manage(b.sync, "SyncV2Managed");
    r->manage(b.vault, "VaultState");
    r->manage(b.git, "GitState");
    return testing::call_command(table, runtime, name, std::move(payload), r);
  }

  // Links computer B through the two commands; the verification's reply.
  json link() {
    auto linked = call("account_link", {{"email", "u@example.invalid"}, {"serverUrl", service->url()}});
    EXPECT_TRUE(linked.ok) << linked.json;
    const json l = *core::parse_json(linked.json);
    const json code = service->control("/__test__/link_code?pending_id=" + l["pending_id"].get<std::string>());
    auto verified = call("account_link_verify", {{"pendingId", l["pending_id"]}, {"code", code["code"]},
                                                 {"serverUrl", service->url()}, {"deviceId", l["device_id"]}});
    EXPECT_TRUE(verified.ok) << verified.json;
    json v = *core::parse_json(verified.json);
    // The device id comes from the first reply; adding it to the second gives callers one object
    // with everything a restore needs.
    v["device_id"] = l["device_id"];
    return v;
  }

  commands::IpcAnswer restore(const json& linked, std::string_view password, const fs::path& dir) {
    // The server address ends in a slash here and has none in the recovery-key calls, so both
    // forms are covered.
    return call("restore_from_server", {{"email", "u@example.invalid"}, {"password", password},
                                        {"accountToken", linked["account_token"]}, {"deviceId", linked["device_id"]},
                                        {"serverUrl", service->url() + "/"}, {"vaultDir", dir.string()}});
  }

  // No vault open on B, and no thread of the one it had.
  void expect_nothing_open() {
    // This includes the vault B had open beforehand: a restore that fails after it has begun its
    // work does not bring that one back.
    EXPECT_FALSE(b.vault->vault_path());
    EXPECT_FALSE(b.vault->master_key());
    EXPECT_FALSE(b.vault->group_key());
  }

  void commit_in(const fs::path& root, std::string_view rel, std::string_view text) {
    fs::create_directories((root / rel).parent_path());
    ASSERT_TRUE(core::atomic_write(root / rel, text));
    // Takes the commit lock of B's shared git state, so that this commit can't run beside one made
    // by the application on the same repository.
    auto guard = b.git->shared().commit_lock.lock();
    auto r = commit_all(root, "edit");
    ASSERT_TRUE(r) << r.error().message();
  }

  // Declared first and so destroyed last: the devices, whose engines talk to it, are gone before
  // the service stops.
  std::unique_ptr<SyncServiceStandIn> service;
  SyncDevice a{"device-a"};
  SyncDevice b{"device-b-old-vault"};  // B's previous vault, open before the restore
  commands::CommandTable table;
  AsyncRuntime runtime{2};
  testing::TempDir scratch;
};

// One folder serves the failed tries and the good one, so the last restore also proves that the
// earlier ones left nothing in its way. A wrong password is not recognised as such: the group key
// derived from it does not open what the account sends, and the restore reports a failed pull.
TEST_F(SyncRestore, WithThePasswordAfterAWrongOneThenEditsTravelBothWays) {
  first_device();
  const json linked = link();
  EXPECT_EQ(linked["account_token"], testing::kTestAccount);
  const fs::path dir = scratch.path() / "restored";

  auto wrong = restore(linked, "not the password at all", dir);
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.json.rfind(R"("pull failed: )", 0), 0u) << wrong.json;
  EXPECT_FALSE(fs::exists(dir));  // the folder is free for the next try
  expect_nothing_open();
  auto short_one = restore(linked, "elevenchars", dir);
  EXPECT_EQ(short_one.json, R"("invalid password: password too short: minimum 12 characters required")");

  auto restored = restore(linked, kSyncRestorePassword, dir);
  ASSERT_TRUE(restored.ok) << restored.json;
  // The version is asked of the service instead of being written here, so the test does not depend
  // on how many versions A's push made.
  EXPECT_EQ(restored.json, R"({"ok":true,"vault_id":"vault-1","pulled_version":)" +
                               std::to_string(service->state()["current_version"].get<int>()) + "}");
  EXPECT_EQ(b.vault->vault_path(), dir);
  // The key file must open with the restore password and hold the account's master key,
  // `filled_key(100)`. The comparison after it checks that the open vault uses that same key in
  // memory, not one of B's making.
  auto key = core::read_key_file(kSyncRestorePassword, dir / ".zuzovidodod/vault.key");
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(core::hex_encode(key->span()), core::hex_encode(testing::filled_key(100).span()));
  EXPECT_EQ(core::hex_encode(b.vault->master_key()->span()), core::hex_encode(key->span()));
  const json settings = *core::parse_json(*core::read_whole_file(dir / ".zuzovidodod/config.json"));
  EXPECT_EQ(settings["account_credential"], testing::kTestAccount);
  EXPECT_EQ(settings["sync_backend"], "hosted");
  EXPECT_EQ(settings["server_enabled"], true);
  EXPECT_EQ(settings["user_email"], "u@example.invalid");
  EXPECT_EQ(settings["vault_id"], testing::kTestVaultId);
  EXPECT_TRUE(fs::exists(dir / "general/start.md"));
  {
    std::lock_guard lock(b.sync->task_mutex);
    EXPECT_NE(b.sync->auto_sync_task, nullptr);
  }

  // B's edit reaches A, and A's reaches B.
  commit_in(dir, "general/b.md", restore_page("pb", "B", "from b\n"));
  // Goes through the command, not an engine built by the test, so it shows that the states the
  // restore left behind can sync as they are.
  auto pushed = call("sync_v2_push", json::object());
  ASSERT_TRUE(pushed.ok) << pushed.json;
  ASSERT_TRUE(a.engine()->pull());
  EXPECT_TRUE(a.dir.exists("general/b.md"));
  a.commit_page("general/a.md", restore_page("pa", "A", "from a\n"));
  ASSERT_TRUE(a.engine()->push());
  auto pulled = call("sync_v2_pull", json::object());
  ASSERT_TRUE(pulled.ok) << pulled.json;
  EXPECT_TRUE(fs::exists(dir / "general/a.md"));

  // The set-up after a restore: settings in place, sync.json anew, one pull.
  auto setup = call("restore_setup_sync", {{"accountToken", linked["account_token"]}, {"deviceId", linked["device_id"]},
                                           {"groupId", "group-1"}, {"serverUrl", service->url()}});
  ASSERT_TRUE(setup.ok) << setup.json;
  // `dump()` writes the device id with its JSON quotes, which is why the literal before it ends at
  // the colon.
  EXPECT_EQ(setup.json, R"({"ok":true,"pull_ok":true,"group_id":"group-1","device_id":)" +
                            linked["device_id"].dump() + "}");
  // Two layers are checked: the outer one says whether the state could be read, the inner one
  // whether there was any.
  auto state = core::load_sync_state_v2(dir);
  ASSERT_TRUE(state && *state);
  EXPECT_EQ((*state)->vault_id, testing::kTestVaultId);
  {
    // Both locks are held together so that the task's engine and the current engine are compared
    // at one moment, with no rebuild in between.
    std::lock_guard task_lock(b.sync->task_mutex);
    std::lock_guard engine_lock(b.sync->engine_mutex);
    ASSERT_NE(b.sync->auto_sync_task, nullptr);
    EXPECT_EQ(b.sync->auto_sync_task->engine(), b.sync->engine);  // the loop runs the engine set up
  }
}

// A block another program leaves unsealed in the restored vault is sealed, at its commit, under
// the master key that the vault's key file holds: the one the account's history carried, not
// the one vault creation made before the pull.
TEST_F(SyncRestore, ABlockTypedElsewhereAfterARestoreIsSealedUnderTheVaultsOwnKey) {
  SORVEL_REQUIRE_PEER(testing::have_git(), "the git CLI");
  first_device();
  const json linked = link();
  const fs::path dir = scratch.path() / "restored";
  auto restored = restore(linked, kSyncRestorePassword, dir);
  ASSERT_TRUE(restored.ok) << restored.json;

  // A plain value that can be searched for after decryption. It is written straight to the file,
  // past the application, so sealing is left to the commit.
  const std::string value = "Q8cb8fd10e6364cd2ae";
  testing::write_file(dir / "general/typed.md",
                      restore_page("pt", "Typed", ":::secret[K]\npassword: " + value + "\n:::\n"));
  BatchCommit made = commit_batch(b.git->shared(), dir, "typed");
  ASSERT_FALSE(made.waiting);
  ASSERT_TRUE(made.made) << made.made.error().message();
  const std::string committed = testing::git_cli(dir, "show HEAD:general/typed.md").output;
  // This shows only that the block was sealed, under whichever key; the decryption below tells
  // which one.
  ASSERT_NE(committed.find(":::secret[K]\nenc:v1:"), std::string::npos) << committed;
  auto key = core::read_key_file(kSyncRestorePassword, dir / ".zuzovidodod/vault.key");
  ASSERT_TRUE(key) << key.error().message();
  // The key is read from the key file and not from the open vault. Had the commit used a stale key
  // still in memory, the block would look sealed all the same but would not open here.
  EXPECT_NE(decrypt_secret_blocks(committed, key->span()).find("password: " + value), std::string::npos)
      << "the committed block does not open with the vault's own key";
}

// Both restores open the vault as an unlock does: its claim is held against other processes,
// the key-lock timer is armed, and the history is the account's alone: the history's pending
// batch, run while the first pull is held, commits nothing of the vault's own, so HEAD is the
// commit of the service's tip.
TEST_F(SyncRestore, EachRestoreOpensTheVaultAsAnUnlockDoes) {
  SORVEL_REQUIRE_PEER(testing::have_git(), "the git CLI");
  first_device();
  // A second push, so that the account's history has a later commit than its first, and HEAD has
  // to match the last of them.
  a.commit_page("general/second.md", restore_page("p2", "Second", "more words\n"));
  ASSERT_TRUE(a.engine()->push());
  const json linked = link();
  // The recovery key is the vault's 32-byte master key in base64, not a separate secret.
  const std::string recovery = core::base64_encode(testing::filled_key(100).span());
  struct Way {
    std::string name;
    std::function<commands::IpcAnswer(const fs::path&)> run;
  };
  // Both entries run through the same checks; they differ only in the command and in which
  // password the vault ends up with.
  const std::vector<Way> ways{
      {"from the account", [&](const fs::path& dir) { return restore(linked, kSyncRestorePassword, dir); }},
      {"with the recovery key",
       [&](const fs::path& dir) {
         return call("restore_with_recovery_key",
                     {{"email", "u@example.invalid"}, {"recoveryKey", recovery}, {"newPassword", kNewPassword},
                      {"restoreKey", linked["restore_key"]}, {"accountToken", linked["account_token"]},
                      {"deviceId", linked["device_id"]}, {"serverUrl", service->url()}, {"vaultDir", dir.string()}});
       }},
  };
  int round = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // Each way gets its own folder, because a restore refuses a folder that already holds a vault.
    const fs::path dir = scratch.path() / ("restored" + std::to_string(++round));
    service->fault("hold_pull");
    // The command blocks while its pull is held, so it runs on another thread and the test acts in
    // between. The release must come before `get()`, which would otherwise wait for a pull that
    // can't finish.
    auto running = std::async(std::launch::async, [&] { return way.run(dir); });
    ASSERT_EQ(service->control("/__test__/wait_held")["held"], true);
    git_batch_flush_tick(b.git->shared());
    // Runs the pending batch now, at the moment when a new vault has files but not yet the
    // account's history. The outcome is kept and checked only after the release, so that a failure
    // can't leave the pull held.
    auto during_pull = commit_locked(*b.git);
    service->control("/__test__/release");
    auto restored = running.get();
    ASSERT_TRUE(restored.ok) << restored.json;
    // The outer value says that the call worked, the inner one that it made no commit. An error
    // would also mean no commit, but it fails the check.
    EXPECT_TRUE(during_pull && !*during_pull) << "the history committed during the pull";
    // Read only after the restore has ended, since the recovery key's way resets the account and
    // pushes a new snapshot, which changes the tip.
    const json tip = service->state()["versions"].back();
    EXPECT_EQ(testing::trim(testing::git_cli(dir, "rev-parse HEAD").output), tip["head_oid"]);
    EXPECT_EQ(testing::git_cli(dir, "log --format=%s").output.find("Update: Untitled"), std::string::npos)
        << testing::git_cli(dir, "log --format=%s").output;

    // The claim is refused even to this same process, and the message names its own pid: it is the
    // restore that holds it.
    auto second = VaultOpenLock::take(dir);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "the vault " + dir.string() +
                                            " is open in another Sorvel process (pid " +
                                            std::to_string(::getpid()) + ")");
    ASSERT_TRUE(b.vault->master_key());
    // Time is moved on by hand, so nothing waits 16 real minutes. The check then polls, as it does
    // not assume that the keys are gone by the time `advance` returns.
    b.sleeper->advance(std::chrono::minutes(16));  // past the settings' key-lock time
    EXPECT_TRUE(testing::wait_until([&] { return !b.vault->master_key(); })) << "the keys outlived the key lock";
  }
}

// A restore starts the local services as the restored settings ask, as an unlock does: here
// the local API, which the settings turn on while the first pull is held, answers for the vault.
TEST_F(SyncRestore, ARestoreStartsTheLocalApiTheSettingsKeepOn) {
  first_device();
  const json linked = link();
  ASSERT_TRUE(commands::register_api_commands(table));
  // The application's states, the desktop's handle among them; its hosted sync uses this
  // computer's credentials from the link.
  auto states = std::make_shared<StateRegistry>();
  // The whole set of application states is needed here, not the three that `call()` registers,
  // because the restore has to find the local API's state and the desktop host to start the
  // service.
  ASSERT_TRUE(register_managed_states(*states));
  auto host = std::make_shared<DesktopHost>(states, runtime);
  host->set_credentials(std::make_shared<MemoryCredentialStore>());
  states->manage(host, "DesktopHost");
  auto sync = states->get<SyncV2Managed>();
  sync->set_credentials(b.store);
  sync->client_options.allow_loopback_http = true;
  auto in_app = [&](const std::string& name, json payload) {
    return testing::call_command(table, runtime, name, std::move(payload), states);
  };
  const fs::path dir = scratch.path() / "restored";
  const std::uint16_t port = testing::free_port();
  service->fault("hold_pull");
  auto running = std::async(std::launch::async, [&] {
    return in_app("restore_from_server",
                  {{"email", "u@example.invalid"}, {"password", kSyncRestorePassword},
                   {"accountToken", linked["account_token"]}, {"deviceId", linked["device_id"]},
                   {"serverUrl", service->url()}, {"vaultDir", dir.string()}});
  });
  ASSERT_EQ(service->control("/__test__/wait_held")["held"], true);
  // The new vault's settings file already exists while the pull is held, so it can be changed now.
  // The API comes up only if the restore reads the settings after its pull; a copy taken earlier
  // would still have it off.
  auto on = core::update_config(dir, [&](core::VaultConfig& c) {
    c.local_api_enabled = true;
    c.local_api_port = port;
  });
  service->control("/__test__/release");
  auto restored = running.get();
  // Checked late on purpose: leaving the test at the update itself would have skipped the release.
  ASSERT_TRUE(on);
  ASSERT_TRUE(restored.ok) << restored.json;
  auto api = states->get<LocalApiState>();
  // The server need not be up when the command answers, so its state is polled before the first
  // request.
  ASSERT_TRUE(testing::wait_until([&] { return api->is_running(); })) << "the restore left the local API off";
  // The status request carries a bearer token, and this command makes the client whose token it
  // uses.
  auto client = in_app("create_api_client", {{"name", "Agent"}, {"scope", "notes"}, {"namespaces", json::array()}});
  ASSERT_TRUE(client.ok) << client.json;
  net::HttpOptions options;
  options.allowed = net::AllowedAddresses::LoopbackOnly;
  options.total_timeout = std::chrono::seconds(30);
  auto status = net::http_request({"GET", "http://127.0.0.1:" + std::to_string(port) + "/api/status",
                                   {{"Authorization", "Bearer " + json::parse(client.json)["token"].get<std::string>()}},
                                   {}},
                                  options);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->status, 200) << status->body;
  // The server is stopped and seen to be down before the managed states are ended, so it does not
  // outlive what it works on.
  stop_server(*api);
  EXPECT_TRUE(testing::wait_until([&] { return !api->is_running(); }));
  end_managed_states(*states);
}

// Every file under a folder, its history and settings folder included, with its size and a hash
// of its bytes.
std::map<std::string, std::string> every_file(const fs::path& dir) {
  // Keyed by relative path, so two snapshots compare with `==`, and size plus hash keeps a failure
  // message short. `std::hash` is only sure to agree within one run of the program, which is
  // enough for a before and after.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string bytes = testing::read_file(e.path());
    out[fs::relative(e.path(), dir).string()] =
        std::to_string(bytes.size()) + " " + std::to_string(std::hash<std::string>{}(bytes));
  }
  return out;
}

TEST_F(SyncRestore, AFolderHoldingAVaultIsRefusedAndLeftAsItWas) {
  first_device();
  const json linked = link();
  const fs::path dir = scratch.path() / "held";
  testing::make_vault(dir, "that vault's own password");
  const auto before = every_file(dir);
  // Makes sure that the snapshot reaches into the settings folder; without the key file in it, the
  // equality below would say little about the vault.
  ASSERT_TRUE(before.contains(".zuzovidodod/vault.key"));

  auto refused = restore(linked, kSyncRestorePassword, dir);
  // `dump()` adds the quotes and escapes the path, as the command's JSON answer does.
  EXPECT_EQ(refused.json, json("create vault: vault already exists at " + dir.string()).dump());
  EXPECT_EQ(every_file(dir), before);
  // The folder is refused before B's open vault is touched, unlike the failures after which
  // `expect_nothing_open()` holds.
  EXPECT_EQ(b.vault->vault_path(), b.root());  // the vault open before stays open
  testing::VaultEnv u;
  // Unlocked through an environment of its own, so B's states play no part. Success shows that the
  // key file still belongs to its old password.
  auto unlocked = unlock_vault(u.v, u.s, testing::pw("that vault's own password"), dir.string(), std::nullopt);
  EXPECT_TRUE(unlocked) << unlocked.error().message();
}

TEST_F(SyncRestore, TheAutoSyncLoopMovesToTheRestoredVault) {
  first_device();
  // B's vault of before syncs with the account, its auto-sync loop running.
  ASSERT_TRUE(b.vault->store_group_key(group_key_for_password(kSyncRestorePassword, testing::kTestVaultId)));
  b.join(service->url());
  b.first_pull();
  b.sync->needs_rebuild = true;
  ASSERT_TRUE(b.engine());
  const json linked = link();
  const fs::path dir = scratch.path() / "restored";
  auto restored = restore(linked, kSyncRestorePassword, dir);
  ASSERT_TRUE(restored.ok) << restored.json;
  {
    std::lock_guard task_lock(b.sync->task_mutex);
    ASSERT_NE(b.sync->auto_sync_task, nullptr);
    // A loop that merely kept running would still hold an engine on the old vault's root, so the
    // root is checked and not just the task.
    EXPECT_EQ(b.sync->auto_sync_task->engine()->vault_root(), dir);
  }

  a.commit_page("general/later.md", restore_page("pl", "Later", "from a\n"));
  ASSERT_TRUE(a.engine()->push());
  // Moving the time on by 30 seconds makes the loop take its turn, and the pulled file is looked
  // for straight after, without polling.
  b.sleeper->advance(std::chrono::seconds(30));
  EXPECT_TRUE(fs::exists(dir / "general/later.md"));
  // The old vault got nothing, although it had synced with the same account: its loop is no longer
  // at work.
  EXPECT_FALSE(b.dir.exists("general/later.md"));
}

TEST_F(SyncRestore, AHistoryWithoutAUsableRestoreKeyLeavesTheFolderAsItWas) {
  first_device(false);
  const json linked = link();
  const fs::path dir = scratch.path() / "existing";
  fs::create_directories(dir);
  // The folder exists beforehand and holds a file of the user's, so a failed restore may not
  // simply delete it, as it does with a folder it made itself. It has to remove its own files and
  // leave this one.
  ASSERT_TRUE(core::atomic_write(dir / "keep.txt", "mine"));

  auto none = restore(linked, kSyncRestorePassword, dir);
  EXPECT_EQ(none.json,
            R"("this vault has not published its restore key yet: open it on the original device once (it publishes the key when unlocked), then restore again")");
  EXPECT_EQ(entries_of(dir), std::vector<std::string>{"keep.txt"});
  expect_nothing_open();

  struct Case {
    std::string wrapped;
    std::string text;
  };
  const auto group = group_key_for_password(kSyncRestorePassword, testing::kTestVaultId);
  // Wrapped correctly under the right group key, but only 16 bytes long: it decrypts without error
  // and must then be turned down for its length. The other case has the right opening bytes and
  // fails in the decryption.
  auto short_key = core::wrap_key(group.span(), std::vector<std::uint8_t>(16, 7));
  ASSERT_TRUE(short_key);
  for (const Case& c : std::vector<Case>{
           {std::string(core::kWrappedKeyMagic) + "12345",
            "decryption failed — wrong password or corrupted data"},
           {std::string(short_key->begin(), short_key->end()), "the key inside is 16 bytes long, not 32"}}) {
    // Committing to this path puts the unusable key into the history as A's newest version, and
    // the restore finds it there after its pull.
    a.commit_page(".sorvel/master-key.wrapped", c.wrapped);
    ASSERT_TRUE(a.engine()->push());
    auto r = restore(linked, kSyncRestorePassword, dir);
    EXPECT_EQ(r.json, "\"the vault's restore key could not be opened: " + c.text + "\"");
    // The folder is back to its one file after each case, so the next case can use it again.
    EXPECT_EQ(entries_of(dir), std::vector<std::string>{"keep.txt"});
    expect_nothing_open();
  }
}

TEST_F(SyncRestore, WithTheRecoveryKeyUnderANewPassword) {
  first_device();
  const json linked = link();
  ASSERT_TRUE(linked["restore_key"].is_string()) << linked.dump();
  const std::string recovery = core::base64_encode(testing::filled_key(100).span());
  const fs::path dir = scratch.path() / "recovered";
  auto recover = [&](const std::string& key, std::string_view password) {
    return call("restore_with_recovery_key",
                {{"email", "u@example.invalid"}, {"recoveryKey", key}, {"newPassword", password},
                 {"restoreKey", linked["restore_key"]}, {"accountToken", linked["account_token"]},
                 {"deviceId", linked["device_id"]}, {"serverUrl", service->url()}, {"vaultDir", dir.string()}});
  };
  const std::string other = core::base64_encode(testing::filled_key(3).span());
  // Valid base64 that decodes to 31 bytes, one short, so it passes the first check and fails at
  // the second.
  const std::string short_key = core::base64_encode(std::string(31, 'k'));
  // The rows fail at successive stages: decoding, length, and opening the account's restore key.
  // The folder check after the loop shows that none of them got as far as creating the vault.
  for (const auto& [key, text] : std::vector<std::pair<std::string, std::string>>{
           {"not base64!", "the recovery key is not valid base64"},
           {short_key, "the recovery key must decode to 32 bytes, got 31"},
           {other, "the recovery key does not open this account's restore key; check the key, or the vault may "
                   "have published it under a different master key"}}) {
    EXPECT_EQ(recover(key, kNewPassword).json, json(text).dump());
  }
  EXPECT_FALSE(fs::exists(dir));

  // The snapshot under the new key is refused after the account's copy was reset: the folder
  // stays, open, and its next push fills the account again.
  service->fault("status vault_push", "500");
  // The spaces and the line break around the key must be ignored, as they easily come along when a
  // key is pasted.
  auto refused = recover("  " + recovery + "\n", kNewPassword);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("push failed (500 Internal Server Error): refused by the test")");
  // Unlike after a failed pull, the vault stays open and in place: the account is already at
  // version 0, so this folder holds the content needed to fill it again.
  EXPECT_EQ(b.vault->vault_path(), dir);
  EXPECT_TRUE(fs::exists(dir / "general/start.md"));
  EXPECT_EQ(service->state()["current_version"], 0);
  // The fault was spent on the refused push, so this one goes through and brings the account's
  // version above 0.
  auto pushed = call("sync_v2_push", json::object());
  ASSERT_TRUE(pushed.ok) << pushed.json;
  EXPECT_GE(service->state()["current_version"].get<int>(), 1);

  // Everything the account holds now opens under the new password's group key.
  const auto new_group = group_key_for_password(kNewPassword, testing::kTestVaultId);
  fs::create_directories(scratch.path() / "export");
  const json exported = service->control(
      "/__test__/export", {{"dir", (scratch.path() / "export").string()}, {"group_key", core::hex_encode(new_group.span())}});
  // An empty list would let the loop below pass without checking a single bundle.
  ASSERT_FALSE(exported["bundles"].empty());
  for (const json& e : exported["bundles"]) EXPECT_FALSE(e.contains("error")) << e.dump();
  auto key = core::read_key_file(kNewPassword, dir / ".zuzovidodod/vault.key");
  ASSERT_TRUE(key) << key.error().message();
  // The master key is still the account's old one, so blocks sealed before the restore still open.
  // What the new password changes is the protection of the key file and the group key.
  EXPECT_EQ(core::hex_encode(key->span()), core::hex_encode(testing::filled_key(100).span()));
  EXPECT_EQ(core::hex_encode(b.vault->group_key()->span()), core::hex_encode(new_group.span()));
}

}  // namespace
}  // namespace sorvel
