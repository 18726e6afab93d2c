/*
 * Exercises start-up registration and the closing commit with real parts: a registry per test, a
 * git repository in a temporary directory, and the process's own thread list under /proc.
 */
#include "app/managed_states.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "app/git/git_state.h"
#include "app/git/sync_scheduler.h"
#include "app/inbox/inbox_watcher.h"
#include "app/state/state_registry.h"
#include "core/sync/git_test_util.h"
#include "tests/peer.h"
#include "tests/wait.h"

namespace sorvel {
namespace {

// Ids of this process's threads named `name`.
std::set<std::string> threads_named(const std::string& name) {
  std::set<std::string> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    // A thread may end between the listing and the open; getline then fails and the entry is
    // skipped. Linux keeps 15 bytes of a thread name, which "git-batch-flush" fills exactly.
    if (std::getline(comm, line) && line == name) out.insert(task.path().filename().string());
  }
  return out;
}

// The registry hands out the states of their owners, and creating GitState starts its flush
// thread as in the real program.
TEST(ManagedStates, GitAndSyncStatesAreTheRealOnesAndTheFlushThreadRuns) {
  // Taken before registration, so a flush thread left by another test in this process cannot
  // satisfy the wait below.
  const auto before = threads_named("git-batch-flush");
  StateRegistry registry;
  ASSERT_TRUE(register_managed_states(registry));
  auto git = registry.get<GitState>();
  ASSERT_TRUE(git);
  EXPECT_FALSE(git->shared().batch.pending);
  EXPECT_EQ(commit_locked(*git).value(), std::nullopt);
  auto sync = registry.get<SyncState>();
  ASSERT_TRUE(sync);
  EXPECT_TRUE(start_git_scheduler(*sync, "local_git"));

  EXPECT_TRUE(testing::wait_until([&] {
    for (const std::string& id : threads_named("git-batch-flush"))
      if (!before.contains(id)) return true;
    return false;
  })) << "no git-batch-flush thread was started";
}

// The window closed a moment after the last save: the history has the change before the next start.
TEST(ManagedStates, TheEndCommitsThePendingBatch) {
  SORVEL_REQUIRE_PEER(testing::have_git(), "the git CLI");
  testing::TempDir dir;
  ASSERT_EQ(testing::git_cli(dir.path(), "init -q").status, 0);
  StateRegistry registry;
  ASSERT_TRUE(register_managed_states(registry));
  auto git = registry.get<GitState>();
  git->set_vault_path(dir.path());
  testing::write_file(dir.path() / "page.md", "typed just before the close\n");
  ASSERT_TRUE(commit_after_change(*git, "page"));
  end_managed_states(registry);
  EXPECT_FALSE(git->shared().batch.pending);
  // -S picks commits that change how often the text occurs, so any output proves the page's
  // content was committed, not just that some commit exists.
  EXPECT_EQ(testing::git_cli(dir.path(), "log --format=%s -S \"just before the close\"").output.empty(), false);
}

TEST(ManagedStates, ATypeRegisteredTwiceIsAStartUpError) {
  StateRegistry registry;
  ASSERT_TRUE(registry.manage(std::make_shared<InboxState>(), "sorvel_lib::inbox::InboxState"));
  // InboxState is registered last, so the clash comes after the other eleven states went in.
  auto r = register_managed_states(registry);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the managed state sorvel_lib::inbox::InboxState is registered twice");
}

}  // namespace
}  // namespace sorvel
