/*
 * Calls the history and sync commands by name through a dispatcher table, against state objects
 * the tests build themselves. The history commands work on a real temporary git repository, the
 * remote sync ones on a scripted backend. Both tests call first with nothing open or configured,
 * then change a state object they kept a pointer to and call again through the same table and
 * registry. Most answers are compared as exact JSON text, so key order and quoting count as well.
 */
#include "app/commands/git_commands.h"

#include <gtest/gtest.h>

#include "app/commands/test_call.h"
#include "app/git/git_state.h"
#include "app/git/sync_scheduler.h"
#include "app/managed_states.h"
#include "app/state/state_registry.h"
#include "app/vault/vault_state.h"
#include "core/sync/git_test_util.h"
#include "core/util/json.h"

namespace sorvel::commands {
namespace {

using nlohmann::json;

// The history commands reach the open vault's repository through the dispatcher, and answer
// the history's own texts while no vault is open.
TEST(GitCommands, AnswerThroughTheDispatcher) {
  if (!testing::have_git()) GTEST_SKIP() << "git is not installed";
  CommandTable table;
  ASSERT_TRUE(register_git_commands(table));
  auto states = std::make_shared<StateRegistry>();
  // The test keeps its own pointer, so the later set_root opens the very vault the registry hands
  // to the commands.
  auto vault = std::make_shared<VaultState>();
  states->manage(vault, "VaultState");
  states->manage(std::shared_ptr<GitState>(new_git_state(nullptr, false)), "GitState");
  states->manage(std::make_shared<SyncState>(), "SyncState");
  AsyncRuntime runtime(1);
  auto call = [&](const std::string& name, json payload) {
    return testing::call_command(table, runtime, name, std::move(payload), states);
  };
  EXPECT_EQ(call("git_log", json::object()).json, R"("vault not open")");
  EXPECT_EQ(call("git_commit", json::object()).json, R"("vault not open")");
  // Even the local backend answers with the sync's own text while no vault is open, not with the
  // vault text of the two calls above.
  EXPECT_EQ(call("sync_configure", json{{"backend", "local_git"}}).json, R"("sync not configured")");

  testing::TempDir dir;
  ASSERT_EQ(testing::git_cli(dir.path(), "init -q").status, 0);
  testing::write_file(dir.path() / "general/a.md", "a");
  ASSERT_EQ(testing::git_cli(dir.path(), "add -A && git commit -qm first").status, 0);
  ASSERT_TRUE(vault->set_root(dir.path()));
  IpcAnswer log = call("git_log", json{{"maxCount", 5}});
  ASSERT_TRUE(log.ok) << log.json;
  auto entries = core::parse_json(log.json);
  ASSERT_TRUE(entries && entries->size() == 1u) << log.json;
  // The message is git's raw one, with the newline that ends it.
  EXPECT_EQ((*entries)[0]["message"], "first\n");
  const std::string oid = (*entries)[0]["oid"];
  EXPECT_EQ(call("git_file_at_commit", json{{"oid", oid}, {"path", "general/a.md"}}).json, R"("a")");
  // A path that did not exist at that commit answers null and is no failure.
  EXPECT_EQ(call("git_file_at_commit", json{{"oid", oid}, {"path", "general/b.md"}}).json, "null");
  EXPECT_EQ(call("git_commit", json::object()).json, "null");  // nothing pending

  testing::write_file(dir.path() / "general/a.md", "b");
  ASSERT_EQ(testing::git_cli(dir.path(), "commit -qam second").status, 0);
  IpcAnswer restored = call("git_restore_to_commit", json{{"oid", oid}, {"path", "general/a.md"}});
  ASSERT_TRUE(restored.ok) << restored.json;
  EXPECT_EQ(testing::read_file(dir.path() / "general/a.md"), "a");
  // HEAD held "b" before the call. A clean status with "a" on disk means HEAD now holds "a" too,
  // so the restore does not leave an uncommitted change.
  EXPECT_EQ(testing::git_cli(dir.path(), "status --porcelain").output, "");
  EXPECT_EQ(call("sync_configure", json{{"backend", "ftp"}, {"remoteUrl", nullptr}}).json,
            R"("sync backend not supported: ftp")");
  // No configure call has succeeded so far: stopping with nothing running still answers null.
  EXPECT_EQ(call("sync_stop", json::object()).json, "null");
}


// A remote-git backend that records its calls; none is installed by the application itself.
struct ScriptedRemote : RemoteSyncBackend {
  std::vector<std::string> calls;
  core::SyncResult<RemoteSyncOutcome> push(const std::string& url) override {
    calls.push_back("push " + url);
    // The three values that differ from pull's (2 files, one conflict, "pushed") show below which
    // of the two outcomes sync_now answers with.
    return RemoteSyncOutcome{true, 2, {{"a.md", "mine", "theirs"}}, "pushed"};
  }
  core::SyncResult<RemoteSyncOutcome> pull(const std::string& url) override {
    calls.push_back("pull " + url);
    return RemoteSyncOutcome{true, 0, {}, "pulled"};
  }
  RemoteSyncStatus status() override {
    return {"git", RemoteSyncState::Idle, "2024-01-01T00:00:00Z", std::nullopt, 1};
  }
  core::SyncResult<void> resolve_conflict(const std::string& url, const std::string& path,
                                          ConflictResolution r) override {
    // The resolution is recorded as its number, so the test sees which enumerator the JSON was
    // read as.
    calls.push_back("resolve " + url + " " + path + " " + std::to_string(static_cast<int>(r)));
    return {};
  }
};

TEST(GitCommands, RemoteSyncCommandsReachTheInstalledBackend) {
  CommandTable table;
  ASSERT_TRUE(register_git_commands(table));
  auto states = std::make_shared<StateRegistry>();
  auto sync = std::make_shared<SyncState>();
  states->manage(sync, "SyncState");
  AsyncRuntime runtime(1);
  auto call = [&](const std::string& name, json payload) {
    return testing::call_command(table, runtime, name, std::move(payload), states);
  };
  // Without a backend the status is still a full record, "disabled", while the commands that would
  // act fail.
  EXPECT_EQ(call("sync_status", json::object()).json,
            R"({"backend":"none","state":"disabled","last_sync":null,"last_error":null,"pending_conflicts":0})");
  EXPECT_EQ(call("sync_now", json::object()).json, R"("sync not configured")");
  EXPECT_EQ(call("sync_resolve_conflict", json{{"path", "a.md"}, {"resolution", "keep_local"}}).json,
            R"("sync not configured")");

  auto remote = std::make_shared<ScriptedRemote>();
  {
    // Backend and target change together under the state's lock. The block releases it before the
    // next command runs, which may need the same lock.
    auto guard = sync->lock.lock();
    sync->backend = remote;
    sync->target = "https://git.example/vault.git";
  }
  EXPECT_EQ(call("sync_status", json::object()).json,
            R"({"backend":"git","state":"idle","last_sync":"2024-01-01T00:00:00Z","last_error":null,"pending_conflicts":1})");
  // sync_now pulls and then pushes, but answers with the push's outcome alone.
  EXPECT_EQ(call("sync_now", json::object()).json,
            R"({"success":true,"files_changed":2,"conflicts":[{"path":"a.md","local_content":"mine","remote_content":"theirs"}],"message":"pushed"})");
  // A variant may come as a bare string or as an object with a null value; both forms are
  // accepted.
  EXPECT_EQ(call("sync_resolve_conflict", json{{"path", "a.md"}, {"resolution", {{"keep_both", nullptr}}}}).json,
            "null");
  // An unknown name and a variant with content are both refused before the backend is reached: the
  // list below has a single resolve entry.
  EXPECT_FALSE(call("sync_resolve_conflict", json{{"path", "a.md"}, {"resolution", "keep_all"}}).ok);
  EXPECT_FALSE(call("sync_resolve_conflict", json{{"path", "a.md"}, {"resolution", {{"keep_both", 1}}}}).ok);
  const std::vector<std::string> want = {"pull https://git.example/vault.git", "push https://git.example/vault.git",
                                         "resolve https://git.example/vault.git a.md 2"};
  EXPECT_EQ(remote->calls, want);
}

}  // namespace
}  // namespace sorvel::commands
