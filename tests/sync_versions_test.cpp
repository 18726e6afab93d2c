// Devices of one account driven through the interface's commands against the local stand-in of
// the hosted sync service, in the ways that used to lose a version: a password change before a
// pull, two engines of one vault, a failed acknowledgement, history resets and scrubs, a key
// lock, bundles too large to pull. Each scenario ends with every file of every device and of the
// service's copy compared, and `git fsck` clean.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "app/commands/crypto.h"
#include "app/commands/git_commands.h"
#include "app/commands/sync_commands.h"
#include "app/commands/test_call.h"
#include "app/state/state_registry.h"
#include "app/sync/v2/test_device.h"
#include "core/crypto/key_file.h"
#include "core/util/json.h"
#include "tests/fakes/sync_service.h"
#include "tests/sync_copies.h"
#include "tests/wait.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::SyncDevice;
using testing::SyncServiceStandIn;
using testing::VaultFiles;

constexpr std::string_view kFirstPassword = "the first password";
constexpr std::string_view kSecondPassword = "the second password";
constexpr std::string_view kUnlockText =
    "sync needs a password unlock \xE2\x80\x94 please lock the vault and unlock with your password once to "
    "continue syncing";

std::string edit_page(std::string_view id, std::string_view body, std::string_view updated = "2024-01-01T00:00:00Z") {
  return testing::page_text(id, std::string("Page ") + std::string(id), body, "", updated);
}

// A device with the commands of the interface over its own states.
struct CommandDevice : SyncDevice {
  commands::CommandTable table;
  std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();

  explicit CommandDevice(std::string id) : SyncDevice(std::move(id)) {
    EXPECT_TRUE(commands::register_sync_commands(table, store));
    EXPECT_TRUE(commands::register_crypto_commands(table, {.config_dir = std::nullopt, .credentials = store}));
    EXPECT_TRUE(commands::register_git_commands(table));
    states->manage(sync, "SyncV2Managed");
    states->manage(vault, "VaultState");
    states->manage(git, "GitState");
  }
};

// A credential store whose reads wait, while armed, for a second reader (two seconds at most), so
// that two engine builds that overlap both stand inside their build at the same time.
struct MeetingStore : CredentialStore {
  explicit MeetingStore(std::shared_ptr<CredentialStore> inner) : inner(std::move(inner)) {}
  std::expected<std::optional<core::SecretString>, std::string> get_password(std::string_view user) override {
    {
      std::unique_lock lock(mutex);
      if (armed) {
        ++readers;
        met.notify_all();
        met.wait_for(lock, std::chrono::seconds(2), [&] { return readers >= 2; });
      }
    }
    return inner->get_password(user);
  }
  std::expected<void, std::string> set_password(std::string_view user, std::string_view password) override {
    return inner->set_password(user, password);
  }
  std::expected<bool, std::string> delete_password(std::string_view user) override {
    return inner->delete_password(user);
  }
  std::shared_ptr<CredentialStore> inner;
  std::mutex mutex;
  std::condition_variable met;
  bool armed = true;
  int readers = 0;
};

// A credential store whose reads wait while it is held, so that an engine build stands still
// inside its build until the test lets it go.
struct HeldStore : CredentialStore {
  explicit HeldStore(std::shared_ptr<CredentialStore> inner) : inner(std::move(inner)) {}
  std::expected<std::optional<core::SecretString>, std::string> get_password(std::string_view user) override {
    {
      std::unique_lock lock(mutex);
      ++waiting;
      changed.notify_all();
      changed.wait_for(lock, testing::kWaitLimit, [&] { return !held; });
      --waiting;
    }
    return inner->get_password(user);
  }
  std::expected<void, std::string> set_password(std::string_view user, std::string_view password) override {
    return inner->set_password(user, password);
  }
  std::expected<bool, std::string> delete_password(std::string_view user) override {
    return inner->delete_password(user);
  }
  bool wait_for_a_reader() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, testing::kWaitLimit, [&] { return waiting > 0; });
  }
  void release() {
    std::lock_guard lock(mutex);
    held = false;
    changed.notify_all();
  }
  std::shared_ptr<CredentialStore> inner;
  std::mutex mutex;
  std::condition_variable changed;
  bool held = true;
  int waiting = 0;
};

class SyncVersions : public ::testing::Test {
 protected:
  void SetUp() override {
    SORVEL_START_SYNC_SERVICE(service, testing::kTestAccount, testing::kTestVaultId, testing::kTestGroupId);
  }

  // A device of the account; the first one fills the account's copy with its snapshot. With a
  // password, the key file seals the master key under it and the group key is derived from it,
  // as an unlock leaves them.
  std::unique_ptr<CommandDevice> device(std::string id, bool first = false, std::optional<std::string_view> password = {}) {
    auto d = std::make_unique<CommandDevice>(std::move(id));
    if (password) {
      EXPECT_TRUE(core::write_key_file(*password, d->vault->master_key()->span(),
                                       d->root() / ".zuzovidodod" / "vault.key"));
      EXPECT_TRUE(d->vault->store_group_key(group_key_for_password(*password, testing::kTestVaultId)));
    }
    d->join(service->url());
    if (first) {
      d->commit_page("general/start.md", edit_page("start", "first words\n"));
      push(*d);
    } else {
      d->first_pull();
    }
    return d;
  }

  commands::IpcAnswer call(CommandDevice& d, const std::string& name, json payload = json::object()) {
    return testing::call_command(d.table, runtime, name, std::move(payload), d.states);
  }
  void push(CommandDevice& d) {
    auto r = call(d, "sync_v2_push");
    EXPECT_TRUE(r.ok) << d.device_id << ": " << r.json;
  }
  json pull(CommandDevice& d) {
    auto r = call(d, "sync_v2_pull");
    EXPECT_TRUE(r.ok) << d.device_id << ": " << r.json;
    return r.ok ? *core::parse_json(r.json) : json();
  }
  commands::IpcAnswer change_password(CommandDevice& d, std::string_view from, std::string_view to) {
    return call(d, "change_master_password", {{"oldPassword", from}, {"newPassword", to}});
  }
  json merge_notices(CommandDevice& d) {
    auto r = call(d, "sync_v2_merge_notices");
    EXPECT_TRUE(r.ok) << r.json;
    return r.ok ? *core::parse_json(r.json) : json::array();
  }

  // Two devices, both of which edited the start page; B's newer edit is on the service, A's older
  // one only in A's history.
  std::pair<std::unique_ptr<CommandDevice>, std::unique_ptr<CommandDevice>> one_page_edited_on_both() {
    auto a = device("device-a", true);
    auto b = device("device-b");
    a->commit_page("general/start.md", edit_page("start", "older words of A\n", "2024-02-01T00:00:00Z"));
    b->commit_page("general/start.md", edit_page("start", "newer words of B\n", "2024-03-01T00:00:00Z"));
    push(*b);
    return {std::move(a), std::move(b)};
  }

  VaultFiles service_copy(const core::SecretBytes& group_key) {
    testing::TempDir scratch;
    return testing::service_files(*service, group_key, scratch.path());
  }

  // Every device and the service's copy hold the same files, among them each page named with a
  // text its file holds; every repository is whole.
  void expect_the_same_everywhere(const std::vector<CommandDevice*>& devices, const core::SecretBytes& group_key,
                                  const std::map<std::string, std::string>& pages) {
    const VaultFiles expected = testing::vault_files(devices.front()->root());
    for (const auto& [path, text] : pages) {
      auto it = expected.find(path);
      ASSERT_NE(it, expected.end()) << devices.front()->device_id << " lacks " << path;
      EXPECT_NE(it->second.find(text), std::string::npos) << path << ": " << it->second;
    }
    for (CommandDevice* d : devices) {
      EXPECT_EQ(testing::differing_paths(testing::vault_files(d->root()), expected), "") << d->device_id;
      auto fsck = testing::git_cli(d->root(), "fsck --no-progress");
      EXPECT_EQ(fsck.status, 0) << d->device_id << ": " << fsck.output;
      EXPECT_EQ(core::load_sync_state_v2(d->root()).value()->last_synced_commit, d->head()) << d->device_id;
    }
    EXPECT_EQ(testing::differing_paths(service_copy(group_key), expected), "") << "the service's copy";
  }

  std::unique_ptr<SyncServiceStandIn> service;
  AsyncRuntime runtime{4};
};

TEST_F(SyncVersions, APasswordChangeBeforeAPullKeepsTheOtherDevicesEdits) {
  auto a = device("device-a", true, kFirstPassword);
  auto b = device("device-b", false, kFirstPassword);
  a->commit_page("general/a1.md", edit_page("a1", "from A\n"));
  push(*a);
  b->commit_page("general/b1.md", edit_page("b1", "from B\n"));
  push(*b);

  // A has not pulled B's edit when its password changes: the change takes it in under the old key
  // first, and the snapshot under the new key holds it.
  auto changed = change_password(*a, kFirstPassword, kSecondPassword);
  ASSERT_TRUE(changed.ok) << changed.json;
  EXPECT_TRUE(a->dir.exists("general/b1.md"));
  const core::SecretBytes second = group_key_for_password(kSecondPassword, testing::kTestVaultId);
  const VaultFiles after_a = service_copy(second);
  EXPECT_TRUE(after_a.contains("general/a1.md"));
  EXPECT_TRUE(after_a.contains("general/b1.md"));

  // B, still under the first password, opens nothing of the copy now; its new edit waits.
  a->commit_page("general/a2.md", edit_page("a2", "A again\n"));
  push(*a);
  b->commit_page("general/b2.md", edit_page("b2", "B again\n"));
  auto refused = call(*b, "sync_v2_pull");
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.json.starts_with("\"decryption failed")) << refused.json;

  // B follows the advice and sets the same new password: it takes the copy in under it and adds
  // its own edit on top, replacing nothing.
  changed = change_password(*b, kFirstPassword, kSecondPassword);
  ASSERT_TRUE(changed.ok) << changed.json;
  EXPECT_EQ(service->state()["password_changes"], 1);
  pull(*a);
  expect_the_same_everywhere({a.get(), b.get()}, second,
                             {{"general/start.md", "first words"},
                              {"general/a1.md", "from A"},
                              {"general/a2.md", "A again"},
                              {"general/b1.md", "from B"},
                              {"general/b2.md", "B again"}});
}

TEST_F(SyncVersions, TwoDevicesChangingToTheSamePasswordLoseNoEdit) {
  auto a = device("device-a", true, kFirstPassword);
  auto b = device("device-b", false, kFirstPassword);
  a->commit_page("general/a.md", edit_page("a", "from A\n"));
  b->commit_page("general/b.md", edit_page("b", "from B\n"));
  ASSERT_TRUE(change_password(*a, kFirstPassword, kSecondPassword).ok);

  // A change whose pull cannot reach the service leaves the password as it was.
  const fs::path key_file = b->root() / ".zuzovidodod" / "vault.key";
  const std::string sealed = testing::read_file(key_file);
  const std::string first_group = core::hex_encode(b->vault->group_key()->span());
  service->fault("status vault_manifest", 500);
  auto refused = change_password(*b, kFirstPassword, kSecondPassword);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json,
            json("The password was not changed: sync must first take in what your other devices sent, and could "
                 "not (manifest fetch failed (500 Internal Server Error): refused by the test).")
                .dump());
  EXPECT_EQ(testing::read_file(key_file), sealed);
  EXPECT_EQ(core::hex_encode(b->vault->group_key()->span()), first_group);

  ASSERT_TRUE(change_password(*b, kFirstPassword, kSecondPassword).ok);
  const core::SecretBytes second = group_key_for_password(kSecondPassword, testing::kTestVaultId);
  const VaultFiles after_b = service_copy(second);
  EXPECT_TRUE(after_b.contains("general/a.md"));
  EXPECT_TRUE(after_b.contains("general/b.md"));
  pull(*a);
  expect_the_same_everywhere({a.get(), b.get()}, second,
                             {{"general/a.md", "from A"}, {"general/b.md", "from B"}});
}

TEST_F(SyncVersions, OverlappingLazyStartsShareOneEngineAndItsNotices) {
  auto [a, b] = one_page_edited_on_both();

  // After an unlock the sync settings open and ask for status and usage at once.
  auto meeting = std::make_shared<MeetingStore>(a->store);
  a->sync->set_credentials(meeting);
  a->sync->needs_rebuild = true;
  auto status = std::async(std::launch::async, [&] { return call(*a, "sync_v2_status"); });
  auto usage = std::async(std::launch::async, [&] { return call(*a, "sync_v2_usage"); });
  ASSERT_TRUE(status.get().ok);
  ASSERT_TRUE(usage.get().ok);
  {
    std::lock_guard lock(meeting->mutex);
    meeting->armed = false;
  }
  {
    std::lock_guard task_lock(a->sync->task_mutex);
    std::lock_guard engine_lock(a->sync->engine_mutex);
    ASSERT_NE(a->sync->auto_sync_task, nullptr);
    EXPECT_EQ(a->sync->auto_sync_task->engine(), a->sync->engine);
  }

  // The loop merges; the notice it records is the one the commands list and keep.
  a->sleeper->advance(std::chrono::seconds(30));
  const json notices = merge_notices(*a);
  ASSERT_EQ(notices.size(), 1u) << notices.dump();
  EXPECT_EQ(notices[0]["path"], "general/start.md");
  EXPECT_EQ(notices[0]["mine_lost"], true);
  push(*a);
  EXPECT_EQ(a->state().merge_notices.size(), 1u);
  pull(*b);
  expect_the_same_everywhere({a.get(), b.get()}, testing::filled_key(1),
                             {{"general/start.md", "newer words of B"}});
}

TEST_F(SyncVersions, AFailedAcknowledgementKeepsTheMergeNotice) {
  auto [a, b] = one_page_edited_on_both();
  const std::uint64_t before = a->state().last_synced_version;

  service->fault("status sync_ack", 500);
  auto failed = call(*a, "sync_v2_pull");
  EXPECT_EQ(failed.json, R"("500 Internal Server Error: refused by the test")");
  EXPECT_EQ(a->state().last_synced_version, before);
  ASSERT_EQ(merge_notices(*a).size(), 1u);

  // The retry finds the merge in the history and adds no second notice.
  const json retried = pull(*a);
  EXPECT_EQ(retried["resolved"], json::array());
  const json notices = merge_notices(*a);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["path"], "general/start.md");
  EXPECT_GT(a->state().last_synced_version, before);
  push(*a);
  pull(*b);
  expect_the_same_everywhere({a.get(), b.get()}, testing::filled_key(1),
                             {{"general/start.md", "newer words of B"}});
}

// A history reset on A while B holds an edit A has not seen: A syncs first, B pushes first, or A
// replaces the account's copy; twice each. Nothing is cut off and nothing lost.
TEST_F(SyncVersions, AHistoryResetOnEitherSideSyncsBothWays) {
  auto a = device("device-a", true);
  auto b = device("device-b");
  enum class Order { ResetDeviceFirst, OtherDeviceFirst, ForcePush };
  std::map<std::string, std::string> pages = {{"general/start.md", "first words"}};
  int n = 0;
  for (int round = 0; round < 2; ++round) {
    for (Order order : {Order::ResetDeviceFirst, Order::OtherDeviceFirst, Order::ForcePush}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", order " + std::to_string(static_cast<int>(order)));
      const std::string on_a = "general/a" + std::to_string(++n) + ".md";
      const std::string on_b = "general/b" + std::to_string(n) + ".md";
      b->commit_page(on_b, edit_page("b" + std::to_string(n), "B's edit\n"));
      if (order == Order::OtherDeviceFirst) push(*b);
      auto reset = call(*a, "git_reset_history");
      ASSERT_TRUE(reset.ok) << reset.json;
      auto status = call(*a, "sync_v2_status");
      EXPECT_NE(status.json.find(R"("history_rewritten":"This vault's history was rewritten)"), std::string::npos)
          << status.json;
      a->commit_page(on_a, edit_page("a" + std::to_string(n), "A's edit\n"));
      if (order == Order::ForcePush) {
        auto forced = call(*a, "sync_v2_force_push");
        ASSERT_TRUE(forced.ok) << forced.json;
      } else {
        push(*a);
      }
      push(*b);
      pull(*a);
      pull(*b);
      pages[on_a] = "A's edit";
      pages[on_b] = "B's edit";
      expect_the_same_everywhere({a.get(), b.get()}, testing::filled_key(1), pages);
      EXPECT_NE(call(*a, "sync_v2_status").json.find(R"("history_rewritten":null)"), std::string::npos);
    }
  }
}

TEST_F(SyncVersions, AScrubbedPageSyncsAndTheAnswerNamesTheCopiesLeft) {
  auto a = device("device-a", true);
  auto b = device("device-b");
  const std::string secret = "plain text hunter2 value";
  a->commit_page("general/s.md", edit_page("s", "password: " + secret + "\n"));
  push(*a);
  pull(*b);
  a->commit_page("general/s.md", edit_page("s", "moved into a block\n"));
  b->commit_page("general/b.md", edit_page("b", "B's edit\n"));
  auto scrubbed = call(*a, "git_scrub_page_history", {{"path", "general/s.md"}, {"values", {secret}}});
  ASSERT_TRUE(scrubbed.ok) << scrubbed.json;
  const json answer = *core::parse_json(scrubbed.json);
  EXPECT_EQ(answer["kind"], "rewrote");
  EXPECT_TRUE(answer["synced_copies"].get<std::string>().starts_with(
      "Other devices and the sync service still hold the earlier versions"))
      << scrubbed.json;
  push(*a);
  push(*b);
  pull(*a);
  expect_the_same_everywhere({a.get(), b.get()}, testing::filled_key(1),
                             {{"general/s.md", "moved into a block"}, {"general/b.md", "B's edit"}});
}

TEST_F(SyncVersions, AKeyLockStopsSyncUntilThePasswordUnlocks) {
  auto a = device("device-a", true);
  auto b = device("device-b");
  ASSERT_TRUE(a->engine());  // the auto-sync loop runs
  auto locked = call(*a, "key_lock_vault");
  ASSERT_TRUE(locked.ok) << locked.json;
  for (const char* command : {"sync_v2_push", "sync_v2_pull", "sync_v2_usage", "sync_v2_force_push"})
    EXPECT_EQ(call(*a, command).json, json(std::string(kUnlockText)).dump()) << command;
  EXPECT_NE(call(*a, "sync_v2_status").json.find(R"("engine_active":false)"), std::string::npos);

  const std::size_t requests = service->state()["requests"].size();
  b->commit_page("general/b.md", edit_page("b", "B's edit\n"));
  push(*b);
  const std::size_t after_b = service->state()["requests"].size();
  a->sleeper->advance(std::chrono::seconds(120));
  EXPECT_EQ(service->state()["requests"].size(), after_b);
  EXPECT_GT(after_b, requests);

  // The password unlock stores the group key again and asks for a rebuild.
  ASSERT_TRUE(a->vault->store_group_key(testing::filled_key(1)));
  a->sync->needs_rebuild = true;
  pull(*a);
  expect_the_same_everywhere({a.get(), b.get()}, testing::filled_key(1), {{"general/b.md", "B's edit"}});
}

// A key lock while an engine is being built (it copied the group key before the lock): the key
// lock does not wait for the build, and the engine built is never put in place.
TEST_F(SyncVersions, AKeyLockDuringAnEngineBuildLeavesNoEngine) {
  auto a = device("device-a", true);
  auto held = std::make_shared<HeldStore>(a->store);
  a->sync->set_credentials(held);
  a->sync->needs_rebuild = true;
  a->commit_page("general/a.md", edit_page("a", "from A\n"));
  const std::size_t requests = service->state()["requests"].size();
  auto pushed = std::async(std::launch::async, [&] { return call(*a, "sync_v2_push"); });
  ASSERT_TRUE(held->wait_for_a_reader());
  auto locked = call(*a, "key_lock_vault");
  EXPECT_TRUE(locked.ok) << locked.json;
  held->release();
  EXPECT_EQ(pushed.get().json, json(std::string(kUnlockText)).dump());
  {
    std::lock_guard task_lock(a->sync->task_mutex);
    std::lock_guard engine_lock(a->sync->engine_mutex);
    EXPECT_EQ(a->sync->engine, nullptr);
    EXPECT_EQ(a->sync->auto_sync_task, nullptr);
  }
  EXPECT_EQ(service->state()["requests"].size(), requests);
}

TEST_F(SyncVersions, ABundleNoDeviceCouldPullIsNeverSent) {
  auto a = device("device-a", true);
  auto b = device("device-b");
  for (CommandDevice* d : {a.get(), b.get()}) d->sync->client_options.max_bundle_bytes = 64 << 10;
  a->sync->needs_rebuild = true;  // the engines take the limit
  b->sync->needs_rebuild = true;
  std::mt19937 random(7);
  std::string noise;
  for (int i = 0; i < 96 << 10; ++i) noise.push_back(static_cast<char>('!' + random() % 90));
  a->commit_page("general/large.md", edit_page("large", noise + "\n"));
  const json before = service->state();

  for (const char* command : {"sync_v2_push", "sync_v2_force_push"}) {
    auto r = call(*a, command);
    EXPECT_FALSE(r.ok) << command;
    EXPECT_TRUE(r.json.ends_with(" bytes, more than the 65536 bytes a pull accepts, so no device could fetch it; "
                                 "nothing was sent\""))
        << command << ": " << r.json;
  }
  auto uploads_and_resets = [](const json& st) {
    std::size_t n = 0;
    for (const json& r : st["requests"]) {
      const std::string path = r[1];
      n += path.starts_with("/api/v2/vault/push") || path == "/api/v2/vault/reset";
    }
    return n;
  };
  const json after = service->state();
  EXPECT_EQ(after["versions"], before["versions"]);
  EXPECT_EQ(uploads_and_resets(after), uploads_and_resets(before));
  pull(*b);
  EXPECT_EQ(testing::differing_paths(service_copy(testing::filled_key(1)), testing::vault_files(b->root())), "");
}

// B is left behind on a version it cannot build on: the service answers B's pull of A's version
// with the bytes of an older one, or B's record names a version whose commits it lacks. C then
// pushes on top. Within two syncs every device holds every edit, B's own included, on one head.
TEST_F(SyncVersions, APullItCannotBuildOnTakesTheSnapshotAndWhatFollowsAgain) {
  enum class Fault { OlderBytes, ClaimedVersion };
  for (Fault fault : {Fault::OlderBytes, Fault::ClaimedVersion}) {
    SCOPED_TRACE(fault == Fault::OlderBytes ? "older bytes" : "a claimed version");
    SORVEL_START_SYNC_SERVICE(service, testing::kTestAccount, testing::kTestVaultId, testing::kTestGroupId);
    auto a = device("device-a", true);
    auto b = device("device-b");
    auto c = device("device-c");
    a->commit_page("general/a1.md", edit_page("a1", "A's first\n"));
    push(*a);
    pull(*b);
    pull(*c);
    a->commit_page("general/a2.md", edit_page("a2", "A's second\n"));
    push(*a);
    const std::uint64_t at = service->state()["current_version"];
    if (fault == Fault::OlderBytes) {
      service->fault("older_bytes " + std::to_string(at), at - 1);
      const json answer = pull(*b);
      EXPECT_GT(answer["commits_applied"], 0) << answer.dump();  // A's second edit, at once
    } else {
      core::SyncStateV2 claimed = b->state();
      claimed.last_synced_version = at;
      ASSERT_TRUE(core::write_sync_state(b->root(), claimed));
      b->sync->needs_rebuild = true;
    }
    pull(*c);
    c->commit_page("general/c.md", edit_page("c", "C's\n"));
    push(*c);
    b->commit_page("general/b.md", edit_page("b", "B's own\n"));

    for (int round = 0; round < 2; ++round) {
      for (CommandDevice* d : {a.get(), b.get(), c.get()}) {
        pull(*d);
        push(*d);
      }
    }
    expect_the_same_everywhere({a.get(), b.get(), c.get()}, testing::filled_key(1),
                               {{"general/a1.md", "A's first"},
                                {"general/a2.md", "A's second"},
                                {"general/b.md", "B's own"},
                                {"general/c.md", "C's"}});
    EXPECT_EQ(a->head(), b->head());
    EXPECT_EQ(c->head(), b->head());
    if (HasFailure()) break;
  }
}

// B pushes while A's password change replaces the account's copy: while the service holds A's
// manifest read right before the reset, or A's reset itself. B's text is never dropped: A takes it
// into its snapshot at once, or, when B's push landed just before the reset, B meets the answer of
// a copy under another key and sends it again once it follows the new password.
TEST_F(SyncVersions, APushDuringAPasswordChangeIsNeverDropped) {
  for (bool hold_reset : {false, true}) {
    SCOPED_TRACE(hold_reset ? "the reset held" : "the manifest read before the reset held");
    SORVEL_START_SYNC_SERVICE(service, testing::kTestAccount, testing::kTestVaultId, testing::kTestGroupId);
    auto a = device("device-a", true, kFirstPassword);
    auto b = device("device-b", false, kFirstPassword);
    a->commit_page("general/a1.md", edit_page("a1", "from A\n"));
    push(*a);
    pull(*b);
    // A's change reads the manifest four times before its replacement reads it again: the pulls
    // under the old key before and after the change, and the identity check and first read of
    // the rebuilt engine.
    if (hold_reset) service->fault("hold_reset");
    else service->fault("hold_manifest", {{"device", "device-a"}, {"after", 4}});
    auto changed = std::async(std::launch::async, [&] { return change_password(*a, kFirstPassword, kSecondPassword); });
    ASSERT_EQ(service->control("/__test__/wait_held")["held"], true);
    b->commit_page("general/b1.md", edit_page("b1", "B's text\n"));
    push(*b);
    service->control("/__test__/release", json::object());
    auto answer = changed.get();
    ASSERT_TRUE(answer.ok) << answer.json;
    const core::SecretBytes second = group_key_for_password(kSecondPassword, testing::kTestVaultId);
    if (!hold_reset) {
      EXPECT_TRUE(a->dir.exists("general/b1.md"));
      EXPECT_TRUE(service_copy(second).contains("general/b1.md"));
    }
    auto refused = call(*b, "sync_v2_pull");
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.json.starts_with("\"decryption failed")) << refused.json;
    auto followed = change_password(*b, kFirstPassword, kSecondPassword);
    ASSERT_TRUE(followed.ok) << followed.json;
    pull(*a);
    expect_the_same_everywhere({a.get(), b.get()}, second, {{"general/a1.md", "from A"}, {"general/b1.md", "B's text"}});
    if (HasFailure()) break;
  }
}

// After a password change on A that B follows, both devices' wrapped restore keys differ: the
// merge settles that file without telling anyone, while an attachment both changed is still told.
TEST_F(SyncVersions, AMergeTellsOfAttachmentsButNotOfTheVaultsOwnFiles) {
  auto a = device("device-a", true, kFirstPassword);
  auto b = device("device-b", false, kFirstPassword);
  a->commit_page("general/_media/pic.png", "picture as A drew it");
  b->commit_page("general/_media/pic.png", "picture as B drew it");
  ASSERT_TRUE(change_password(*a, kFirstPassword, kSecondPassword).ok);
  auto followed = change_password(*b, kFirstPassword, kSecondPassword);
  ASSERT_TRUE(followed.ok) << followed.json;
  const json answer = pull(*a);
  for (const json& r : answer["resolved"]) EXPECT_FALSE(r["path"].get<std::string>().starts_with(".sorvel/")) << r;
  std::map<std::string, int> told;
  for (CommandDevice* d : {a.get(), b.get()})
    for (const core::MergeNotice& n : d->state().merge_notices) ++told[n.path];
  EXPECT_EQ(told, (std::map<std::string, int>{{"general/_media/pic.png", 2}}));
  expect_the_same_everywhere({a.get(), b.get()}, group_key_for_password(kSecondPassword, testing::kTestVaultId),
                             {{"general/start.md", "first words"}});
}

}  // namespace
}  // namespace sorvel
