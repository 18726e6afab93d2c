#include "app/git/git_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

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

// Writes every 2 s never leave 5 quiet seconds, yet every acknowledged one reaches a commit
// within a minute: the thread flushes once the batch's first change is 60 s old.
TEST_F(GitStateTest, SteadyChangesReachACommitWithinAMinute) {
  state->set_vault_path(dir.path());
  std::optional<std::chrono::steady_clock::time_point> oldest_uncommitted;
  int acknowledged = 0, seen = 0;
  for (auto t = 0ms; t <= 180s; t += 500ms, clock->advance(500ms)) {
    if (t % 2s == 0ms) {
      change("p" + std::to_string(acknowledged) + ".md", "edit");
      ++acknowledged;
      if (!oldest_uncommitted) oldest_uncommitted = clock->steady();
    }
    git_batch_flush_tick(state->shared());
    if (int now = commits(); now != seen) {
      seen = now;
      ASSERT_TRUE(oldest_uncommitted);
      EXPECT_LE(clock->steady() - *oldest_uncommitted, 60s) << "commit " << seen;
      oldest_uncommitted.reset();
      auto files = git_cli(dir.path(), "ls-tree -r --name-only HEAD");
      EXPECT_EQ(std::count(files.output.begin(), files.output.end(), '\n'), acknowledged)
          << "commit " << seen << " at " << (t / 1s) << " s";
    }
  }
  EXPECT_EQ(seen, 2);  // at 60 s and 122 s; the next is due at 184 s
  ASSERT_TRUE(oldest_uncommitted);
  EXPECT_LT(clock->steady() - *oldest_uncommitted, 60s);
}

// A process killed between a write and its batch's commit leaves the change on disk and in no
// batch; opening the vault again records it, and the usual quiet period commits it.
TEST_F(GitStateTest, ChangesLeftByACrashAreCommittedAfterTheNextOpen) {
  write_file(dir.path() / "first.md", "first");
  ASSERT_EQ(git_cli(dir.path(), "add -A").status, 0);
  ASSERT_EQ(git_cli(dir.path(), "-c user.name=t -c user.email=t@e commit -q -m init").status, 0);
  struct Case {
    const char* name;
    std::function<void()> leave;
    bool committed;
  } cases[] = {
      {"clean tree", [] {}, false},
      {"device-local file only",
       [&] {
         std::filesystem::create_directories(dir.path() / ".zuzovidodod");
         write_file(dir.path() / ".zuzovidodod" / "sync.json", "{}");
       },
       false},
      {"page written", [&] { write_file(dir.path() / "crash.md", "unsaved"); }, true},
      {"page removed", [&] { std::filesystem::remove(dir.path() / "first.md"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.leave();
    const int before = commits();
    auto reopened = new_git_state(clock, /*start_thread=*/false);
    reopened->set_vault_path(dir.path());
    git_batch_flush_tick(reopened->shared());
    EXPECT_EQ(reopened->shared().batch.pending, c.committed);
    EXPECT_EQ(commits(), before);  // recorded, not yet committed
    clock->advance(5s);
    git_batch_flush_tick(reopened->shared());
    EXPECT_EQ(commits(), before + (c.committed ? 1 : 0));
    if (c.committed) {
      EXPECT_TRUE(last_subject().starts_with("Update: Untitled \u2014 ")) << last_subject();
      EXPECT_EQ(trim(git_cli(dir.path(), "status --porcelain -- . ':!.zuzovidodod'").output), "");
    }
  }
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
