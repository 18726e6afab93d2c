#include "app/git/git_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "app/git/gitignore.h"
#include "core/sync/git_test_util.h"
#include "core/util/file.h"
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

std::size_t lines_with(const log::LogCapture& capture, std::string_view part) {
  auto records = capture.records();
  return std::count_if(records.begin(), records.end(),
                       [&](const log::Record& r) { return r.text.find(part) != std::string::npos; });
}

// Another program holds git's index lock for two minutes: the batch stays pending, is tried
// again 5 s after the first failure and then twice as long each time up to 60 s, and lands once
// the lock is gone. The log has the first failure and the recovery, not every try.
TEST_F(GitStateTest, AFailedCommitIsTriedAgainWithBackoffAndLandsAfterTheLockGoes) {
  log::LogCapture capture;
  state->set_vault_path(dir.path());
  const auto index_lock = dir.path() / ".git" / "index.lock";
  write_file(index_lock, "");
  change("a.md", "held");
  std::vector<std::chrono::seconds> tries;  // when each failed try was made
  const auto start = clock->steady();
  for (auto t = 0ms; t <= 200s; t += 500ms, clock->advance(500ms)) {
    const int before = state->shared().batch.failed_tries;
    git_batch_flush_tick(state->shared());
    if (state->shared().batch.failed_tries != before)
      tries.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock->steady() - start));
    ASSERT_TRUE(state->shared().batch.pending);
  }
  // Waits of 5, 10, 20, 40, then 60 s.
  EXPECT_EQ(tries, (std::vector<std::chrono::seconds>{5s, 10s, 20s, 40s, 80s, 140s, 200s}));
  EXPECT_EQ(commits(), 0);
  EXPECT_EQ(lines_with(capture, "[git-batch] idle flush failed: git error: "), 1u);

  std::filesystem::remove(index_lock);
  const auto freed = clock->steady();
  while (commits() == 0 && clock->steady() - freed <= 60s) {
    clock->advance(500ms);
    git_batch_flush_tick(state->shared());
  }
  EXPECT_EQ(commits(), 1) << "no commit within 60 s of the lock going";
  EXPECT_TRUE(last_subject().starts_with("Update: held \u2014 ")) << last_subject();
  EXPECT_FALSE(state->shared().batch.pending);
  EXPECT_EQ(lines_with(capture, "[git-batch] commit made after " +
                                    std::to_string(tries.size()) + " failed tries"),
            1u);
  EXPECT_EQ(lines_with(capture, "[git-batch] idle flush failed: "), 1u);
}

// The older batch that a change commits in the caller's thread keeps the same backoff, and the
// manual flush leaves a batch it could not commit pending.
TEST_F(GitStateTest, ChangesAndTheManualFlushKeepAFailedBatchPending) {
  state->set_vault_path(dir.path());
  const auto index_lock = dir.path() / ".git" / "index.lock";
  write_file(index_lock, "");
  change("a.md", "first");
  clock->advance(6s);
  write_file(dir.path() / "b.md", "b");
  EXPECT_FALSE(commit_after_change(*state, "second"));  // the first batch's try, failed
  EXPECT_EQ(state->shared().batch.failed_tries, 1);
  clock->advance(6s);  // quiet, and the 5 s wait is over
  write_file(dir.path() / "c.md", "c");
  EXPECT_FALSE(commit_after_change(*state, "third"));
  EXPECT_EQ(state->shared().batch.failed_tries, 2);
  clock->advance(6s);  // quiet, but the wait is 10 s now: no try
  write_file(dir.path() / "d.md", "d");
  auto waited = commit_after_change(*state, "fourth");
  ASSERT_TRUE(waited);
  EXPECT_FALSE(waited->has_value());
  EXPECT_EQ(state->shared().batch.failed_tries, 2);

  auto manual = commit_locked(*state);
  ASSERT_FALSE(manual);
  EXPECT_TRUE(manual.error().message().starts_with("git error: ")) << manual.error().message();
  EXPECT_TRUE(state->shared().batch.pending);
  std::filesystem::remove(index_lock);
  auto made = commit_locked(*state);
  ASSERT_TRUE(made && made->has_value()) << (made ? "none" : made.error().message());
  EXPECT_FALSE(state->shared().batch.pending);
  EXPECT_EQ(trim(git_cli(dir.path(), "ls-tree -r --name-only HEAD").output), "a.md\nb.md\nc.md\nd.md");
}

// A vault path that is no repository fails every try; the batch is never dropped.
TEST_F(GitStateTest, ABatchThatCannotBeCommittedStaysPending) {
  log::LogCapture capture;
  state->set_vault_path(dir.path() / "not-a-repo");
  change("a.md", "x");
  for (int i = 0; i < 40; ++i) {
    clock->advance(5s);
    git_batch_flush_tick(state->shared());
  }
  EXPECT_TRUE(state->shared().batch.pending);
  EXPECT_GT(state->shared().batch.failed_tries, 3);
  EXPECT_EQ(lines_with(capture, "[git-batch] idle flush failed: git error: "), 1u);
}

// Another program left the history off its branch (a checkout of an old commit) or in the
// middle of an operation: the batch waits, saying why once, and is committed onto the branch
// when the history is back on it.
TEST_F(GitStateTest, TheBatchWaitsWhileTheHistoryIsOffItsBranch) {
  auto git = [&](const std::string& args) {
    auto r = git_cli(dir.path(), "-c user.name=t -c user.email=t@e " + args);
    EXPECT_EQ(r.status, 0) << args << ": " << r.output;
    return trim(r.output);
  };
  write_file(dir.path() / "x.md", "base");
  git("add -A");
  git("commit -q -m base");
  const std::string branch = git("symbolic-ref --short HEAD");
  write_file(dir.path() / "x.md", "second");
  git("commit -q -am second");
  git("branch other HEAD~1");
  struct Case {
    const char* name;
    std::function<void()> leave, end;
    std::function<std::string()> text;
  } cases[] = {
      {"detached HEAD", [&] { git("checkout -q --detach HEAD~1"); },
       [&] { git("checkout -q " + branch); },
       [&] {
         return "history is at a detached HEAD (" + git("rev-parse --short=7 HEAD") +
                "); commits wait until a branch is checked out";
       }},
      {"merge in progress",
       [&] {
         git("checkout -q other");
         write_file(dir.path() / "x.md", "theirs");
         git("commit -q -am theirs");
         git("checkout -q " + branch);
         EXPECT_NE(git_cli(dir.path(), "-c user.name=t -c user.email=t@e merge -q other").status, 0);
       },
       [&] { git("merge --abort"); },
       [] { return std::string("history has a merge in progress; commits wait until it ends"); }},
  };
  state->set_vault_path(dir.path());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::LogCapture capture;
    c.leave();
    const std::string text = c.text();
    const std::string tip = git("rev-parse " + branch), head = git("rev-parse HEAD");
    const std::string page = "page" + std::to_string(++n) + ".md";
    change(page, c.name);
    for (int i = 0; i < 20; ++i) {
      clock->advance(5s);
      git_batch_flush_tick(state->shared());
    }
    EXPECT_EQ(git("rev-parse HEAD"), head);
    EXPECT_EQ(git("rev-parse " + branch), tip);
    EXPECT_TRUE(state->shared().batch.pending);
    EXPECT_EQ(lines_with(capture, text), 1u) << text;
    auto manual = commit_locked(*state);
    ASSERT_FALSE(manual);
    EXPECT_EQ(manual.error().message(), text);
    EXPECT_EQ(lines_with(capture, text), 1u);  // still the one wait

    c.end();
    clock->advance(500ms);
    git_batch_flush_tick(state->shared());
    EXPECT_FALSE(state->shared().batch.pending);
    EXPECT_NE(git("rev-parse " + branch), tip);
    EXPECT_EQ(git("rev-parse HEAD"), git("rev-parse " + branch));
    EXPECT_EQ(git("show " + branch + ":" + page), page);
    EXPECT_TRUE(last_subject().starts_with(std::string("Update: ") + c.name)) << last_subject();
  }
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

namespace sorvel {
namespace {

// A page another editor wrote with a block in the clear: with the key its block is sealed in
// place and that seal is committed, no object ever holding the value; without the key the page
// waits out of the commit, with one warning, and goes in sealed once a key is held again.
TEST_F(GitStateTest, APageTypedElsewhereIsSealedBeforeItsCommitOrWaitsForTheKey) {
  const std::vector<std::uint8_t> key(32, 4);
  const std::string value = "Q8cb8fd10e6364cd2ae";
  const std::string page =
      "---\nid: t\ntitle: Typed\ncreated_at: 2025-01-01T00:00:00Z\n"
      "updated_at: 2025-01-02T00:00:00Z\nfolder: ed\n---\nnotes\n";
  const std::string typed = page + ":::secret[typed]\npassword: " + value + "\n:::\n";
  auto objects = [&] { return git_cli(dir.path(), "cat-file --batch-all-objects --batch").output; };
  std::vector<std::string> warnings;
  auto listener = log::add_listener([&](const log::Record& r) {
    if (r.text.find("holds an unsealed secret block") != std::string::npos)
      warnings.push_back(r.text);
  });
  state->set_vault_path(dir.path());

  // Without the key: the page stays out, the rest goes in, and the warning comes once.
  write_file(dir.path() / "ed/p.md", typed);
  write_file(dir.path() / "other.md", "other");
  ASSERT_TRUE(commit_after_change(*state, "first"));
  ASSERT_TRUE(commit_locked(*state));
  ASSERT_TRUE(commit_after_change(*state, "again"));
  ASSERT_TRUE(commit_locked(*state));
  EXPECT_EQ(git_cli(dir.path(), "ls-files").output, "other.md\n");
  EXPECT_EQ(objects().find(value), std::string::npos);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "[git-batch] ed/p.md holds an unsealed secret block; it stays out of "
            "history until the vault is unlocked");
  EXPECT_EQ(core::read_whole_file(dir.path() / "ed/p.md").value_or(""), typed);

  // With the key, as after an unlock: sealed in place, its times kept, and committed.
  hold_seal_key(*state, core::SecretBytes(key));
  state->set_vault_path(dir.path());
  git_batch_flush_tick(state->shared());
  clock->advance(5s);
  git_batch_flush_tick(state->shared());
  EXPECT_EQ(git_cli(dir.path(), "ls-files").output, "ed/p.md\nother.md\n");
  const std::string sealed = core::read_whole_file(dir.path() / "ed/p.md").value_or("");
  EXPECT_EQ(sealed.find(value), std::string::npos);
  EXPECT_NE(sealed.find(":::secret[typed]\nenc:v1:"), std::string::npos) << sealed;
  EXPECT_NE(sealed.find("updated_at: 2025-01-02T00:00:00Z"), std::string::npos) << sealed;
  EXPECT_EQ(git_cli(dir.path(), "status --porcelain").output, "");
  EXPECT_EQ(objects().find(value), std::string::npos);
  EXPECT_EQ(warnings.size(), 1u);
  log::remove_listener(listener);
}

// Another program renames a clear and a plain version of one page into place in turn while
// batches are committed: each file goes in from the read that judged it, so no object ever holds
// the clear value.
TEST_F(GitStateTest, APageSwappedWhileItIsStagedNeverReachesAnObjectInTheClear) {
  const std::string value = "Rz7a9c41f0b2d8e6h3";
  const std::string page =
      "---\nid: r\ntitle: Raced\ncreated_at: 2025-01-01T00:00:00Z\n"
      "updated_at: 2025-01-02T00:00:00Z\nfolder: ed\n---\nnotes\n";
  const std::string clear = page + ":::secret[raced]\npassword: " + value + "\n:::\n";
  // Each plain version as long as the clear one: the library's own comparison of the tree reads
  // as many bytes as it found, and fails the commit when a file changed its size meanwhile.
  auto plain = [&](int i) {
    std::string text = page + "plain " + std::to_string(i) + "\n";
    text.insert(text.size() - 1, clear.size() - text.size(), '.');
    return text;
  };
  ASSERT_TRUE(ensure_gitignore_block(dir.path()));
  write_file(dir.path() / "ed/p.md", plain(0));
  TempDir outside;  // the versions are written here, so no temporary file is in the tree
  state->set_vault_path(dir.path());
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 1; !stop.load(); ++i) {
      const auto from = outside.path() / ("v" + std::to_string(i));
      write_file(from, i % 2 ? clear : plain(i));
      std::filesystem::rename(from, dir.path() / "ed/p.md");
    }
  });
  for (int i = 0; i < 200; ++i) {
    BatchCommit made = commit_batch(state->shared(), dir.path(), "race");
    if (!made.made) {
      ADD_FAILURE() << made.made.error().message();
      break;
    }
  }
  stop = true;
  writer.join();
  EXPECT_EQ(git_cli(dir.path(), "cat-file --batch-all-objects --batch").output.find(value),
            std::string::npos);
  EXPECT_GT(commits(), 10);
}

}  // namespace
}  // namespace sorvel
