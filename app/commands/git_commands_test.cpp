#include "app/commands/git_commands.h"

#include <gtest/gtest.h>

#include "app/commands/test_call.h"
#include "app/git/git_state.h"
#include "app/git/sync_scheduler.h"
#include "app/state/managed_states.h"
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
  EXPECT_EQ((*entries)[0]["message"], "first\n");
  const std::string oid = (*entries)[0]["oid"];
  EXPECT_EQ(call("git_file_at_commit", json{{"oid", oid}, {"path", "general/a.md"}}).json, R"("a")");
  EXPECT_EQ(call("git_file_at_commit", json{{"oid", oid}, {"path", "general/b.md"}}).json, "null");
  EXPECT_EQ(call("git_commit", json::object()).json, "null");  // nothing pending

  testing::write_file(dir.path() / "general/a.md", "b");
  ASSERT_EQ(testing::git_cli(dir.path(), "commit -qam second").status, 0);
  IpcAnswer restored = call("git_restore_to_commit", json{{"oid", oid}, {"path", "general/a.md"}});
  ASSERT_TRUE(restored.ok) << restored.json;
  EXPECT_EQ(testing::read_file(dir.path() / "general/a.md"), "a");
  EXPECT_EQ(testing::git_cli(dir.path(), "status --porcelain").output, "");
  EXPECT_EQ(call("sync_configure", json{{"backend", "ftp"}, {"remoteUrl", nullptr}}).json,
            R"("sync backend not supported: ftp")");
  EXPECT_EQ(call("sync_stop", json::object()).json, "null");
}

}  // namespace
}  // namespace sorvel::commands
