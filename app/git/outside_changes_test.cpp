#include "app/git/outside_changes.h"

#include <gtest/gtest.h>

#include <string>

#include "app/git/git_state.h"
#include "core/sync/git_test_util.h"
#include "tests/peer.h"

namespace sorvel {
namespace {

using namespace std::chrono_literals;
using testing::git_cli;
using testing::TempDir;
using testing::trim;
using testing::write_file;

class OutsideChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SORVEL_REQUIRE_PEER(testing::have_git(), "the git CLI");
    write_file(dir.path() / "start.md", "start");
    git("init -q");
    git("add -A");
    git("commit -q -m start");
    state->set_vault_path(dir.path());
    follow_work_tree(*state, std::make_shared<PageTreeWatch>(dir.path()));
    git_batch_flush_tick(state->shared());  // the open's look at the tree, and the first ask
  }
  std::string git(const std::string& args) {
    auto r = git_cli(dir.path(), "-c user.name=t -c user.email=t@e " + args);
    EXPECT_EQ(r.status, 0) << args << ": " << r.output;
    return trim(r.output);
  }
  std::string head_files() { return git("ls-tree -r --name-only HEAD"); }
  // Cycles of the flush thread for up to `limit` of injected time, until `done`.
  template <class Done>
  void run_cycles(std::chrono::seconds limit, Done&& done) {
    for (auto t = 0ms; t <= limit; t += 500ms) {
      clock->advance(500ms);
      git_batch_flush_tick(state->shared());
      if (done()) return;
    }
  }

  TempDir dir;
  std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>();
  std::unique_ptr<GitState> state = new_git_state(clock, /*start_thread=*/false);
};

// Pages written and recorded, then stashed away by another program before the batch's commit,
// which finds nothing to commit, and popped back: they reach HEAD within a minute with no change
// of the program's own.
TEST_F(OutsideChangesTest, PagesRestoredByAStashPopReachHead) {
  std::string expected = "";
  for (int i = 0; i < 26; ++i) {
    const std::string name = "p" + std::to_string(10 + i) + ".md";
    write_file(dir.path() / name, name);
    ASSERT_TRUE(commit_after_change(*state, "page"));
    expected += name + "\n";
  }
  git("stash -u -q");
  run_cycles(10s, [&] { return !state->shared().batch.pending; });
  ASSERT_FALSE(state->shared().batch.pending);
  ASSERT_EQ(head_files(), "start.md");

  git("stash pop -q");
  run_cycles(60s, [&] { return head_files() != "start.md"; });
  EXPECT_EQ(head_files() + "\n", expected + "start.md\n");
  EXPECT_TRUE(trim(git_cli(dir.path(), "log -1 --format=%s").output).starts_with("Update: Untitled"));
}

// Saves in another editor are changes; what the history never holds (device-local files, the
// editors' own swap and backup files) records nothing.
TEST_F(OutsideChangesTest, OnlyChangesTheHistoryCanHoldAreRecorded) {
  write_file(dir.path() / ".zuzovidodod" / "config.json", "{}");
  write_file(dir.path() / ".gitignore", ".zuzovidodod/\n*.swp\n*~\n");
  git("add .gitignore");
  git("commit -q -m ignore");
  run_cycles(10s, [&] { return !state->shared().batch.pending; });  // the .gitignore saved
  ASSERT_FALSE(state->shared().batch.pending);

  write_file(dir.path() / ".zuzovidodod" / "config.json", "{\"x\":1}");
  write_file(dir.path() / ".start.md.swp", "typed");
  write_file(dir.path() / "start.md~", "backup");
  git_batch_flush_tick(state->shared());
  EXPECT_FALSE(state->shared().batch.pending);

  write_file(dir.path() / "start.md", "saved elsewhere");
  git_batch_flush_tick(state->shared());
  EXPECT_TRUE(state->shared().batch.pending);
  run_cycles(10s, [&] { return !state->shared().batch.pending; });
  EXPECT_EQ(git("show HEAD:start.md"), "saved elsewhere");
  EXPECT_EQ(head_files(), ".gitignore\nstart.md");
}

}  // namespace
}  // namespace sorvel
