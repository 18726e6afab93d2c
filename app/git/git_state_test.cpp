#include "app/git/git_state.h"

#include <gtest/gtest.h>

#include "core/sync/git_test_util.h"
#include "core/util/log.h"
#include "tests/peer.h"
#include "tests/wait.h"

namespace sorvel {
namespace {

using namespace std::chrono_literals;
using testing::git_cli;
using testing::TempDir;
using testing::trim;
using testing::write_file;

class GitStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SORVEL_REQUIRE_PEER(testing::have_git(), "the git CLI");
    ASSERT_EQ(git_cli(dir.path(), "init -q").status, 0);
    state = new_git_state(clock, /*start_thread=*/false);
  }
  int commits() {
    auto r = git_cli(dir.path(), "rev-list --count HEAD");
    return r.status == 0 ? std::stoi(r.output) : 0;
  }
  std::string last_subject() { return trim(git_cli(dir.path(), "log -1 --format=%s").output); }
  void change(const std::string& name, const std::string& message) {
    write_file(dir.path() / name, name);
    auto r = commit_after_change(*state, message);
    ASSERT_TRUE(r) << r.error().message();
  }

  TempDir dir;
  std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>();
  std::unique_ptr<GitState> state;
};

TEST_F(GitStateTest, QuietPeriodDecidesWhenTheThreadCommits) {
  state->set_vault_path(dir.path());
  for (int i = 0; i < 10; ++i) {
    change("p" + std::to_string(i) + ".md", "edit " + std::to_string(i));
    clock->advance(1s);
    git_batch_flush_tick(state->shared());
    EXPECT_EQ(commits(), 0) << "change " << i;
  }
  clock->advance(3s + 999ms);  // 4.999 s after the last change
  git_batch_flush_tick(state->shared());
  EXPECT_EQ(commits(), 0);
  clock->advance(1ms);  // exactly 5 whole seconds
  git_batch_flush_tick(state->shared());
  EXPECT_EQ(commits(), 1);
  EXPECT_TRUE(last_subject().starts_with("Update: edit 9 \u2014 ")) << last_subject();
  git_batch_flush_tick(state->shared());  // nothing pending any more
  EXPECT_EQ(commits(), 1);
}

TEST_F(GitStateTest, AChangeAfterMoreThanFiveSecondsCommitsTheOlderBatchFirst) {
  state->set_vault_path(dir.path());
  change("a.md", "first");
  clock->advance(5s);  // exactly 5 s is not enough
  change("b.md", "second");
  EXPECT_EQ(commits(), 0);
  clock->advance(5s + 1ns);
  write_file(dir.path() / "c.md", "c");
  auto r = commit_after_change(*state, "third");
  ASSERT_TRUE(r && r->has_value()) << (r ? "none" : r.error().message());
  EXPECT_EQ(trim(git_cli(dir.path(), "rev-parse HEAD").output), **r);
  EXPECT_TRUE(last_subject().starts_with("Update: second \u2014 ")) << last_subject();
  // The caller's own change stays pending and is committed by the manual flush.
  auto manual = commit_locked(*state);
  ASSERT_TRUE(manual);
  EXPECT_FALSE(manual->has_value());  // c.md went into the previous commit already
  EXPECT_FALSE(commit_locked(*state).value().has_value());
}

TEST_F(GitStateTest, ManualFlushAndMissingVaultPath) {
  auto nothing = commit_locked(*state);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->has_value());

  change("a.md", "");
  auto no_vault = commit_locked(*state);
  ASSERT_FALSE(no_vault);
  EXPECT_EQ(no_vault.error().message(), "vault not open");

  change("b.md", "");
  clock->advance(10s);
  git_batch_flush_tick(state->shared());
  EXPECT_EQ(commits(), 0);  // no path yet: stays pending
  state->set_vault_path(dir.path());
  git_batch_flush_tick(state->shared());
  EXPECT_EQ(commits(), 1);
  EXPECT_TRUE(last_subject().starts_with("Update: Untitled \u2014 ")) << last_subject();
}

TEST_F(GitStateTest, PoisonedBatchLockStopsBatching) {
  state->set_vault_path(dir.path());
  state->shared().batch_lock.poison();
  auto r = commit_after_change(*state, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "internal lock error");
  EXPECT_EQ(commit_locked(*state).error().message(), "internal lock error");
}

TEST_F(GitStateTest, FailedIdleFlushIsLoggedNotRetried) {
  log::LogCapture capture;
  state->set_vault_path(dir.path() / "not-a-repo");
  change("a.md", "x");
  clock->advance(6s);
  git_batch_flush_tick(state->shared());
  EXPECT_TRUE(capture.contains("[git-batch] idle flush failed: git error: "));
  EXPECT_FALSE(state->shared().batch.pending);
}

// The real thread on an injected clock: when the quiet period has passed, its next cycle
// commits. How long the period is, is the ticks' test above.
TEST(GitStateThreadTest, FlushThreadCommitsAfterQuietPeriod) {
  SORVEL_REQUIRE_PEER(testing::have_git(), "the git CLI");
  TempDir dir;
  ASSERT_EQ(git_cli(dir.path(), "init -q").status, 0);
  auto clock = std::make_shared<core::ManualClock>();
  auto state = new_git_state(clock);
  state->set_vault_path(dir.path());
  write_file(dir.path() / "a.md", "a");
  ASSERT_TRUE(commit_after_change(*state, "threaded"));
  clock->advance(5s);
  ASSERT_TRUE(testing::wait_until(
      [&] { return git_cli(dir.path(), "rev-parse -q --verify HEAD").status == 0; }))
      << "the flush thread made no commit";
  const std::string subject = trim(git_cli(dir.path(), "log -1 --format=%s").output);
  EXPECT_TRUE(subject.starts_with("Update: threaded")) << subject;
}

}  // namespace
}  // namespace sorvel
