/*
 * Checks that configuring sync validates the backend name without starting a worker, and that the
 * key lock drops both keys on a normal run, behind a poisoned lock and after a throwing step. The
 * key-lock tests fill a KeyLockStates with local flags, counters and key slots, call
 * flush_sync_on_quit once, then read those locals back. Captured log text shows which steps ran or
 * failed. One test needs the git CLI and commits into a real repository in a temporary folder.
 */
#include "app/git/sync_scheduler.h"

#include <gtest/gtest.h>

#include "core/sync/git_test_util.h"
#include "core/util/log.h"
#include "tests/peer.h"

namespace sorvel {
namespace {

using testing::git_cli;
using testing::write_file;

TEST(SyncSchedulerTest, BackendNamesAreValidatedAndNoWorkerStarts) {
  SyncState sync;
  log::set_level("sorvel_lib::sync::scheduler", log::Level::Debug);
  log::LogCapture capture;
  // An unset error means the name must be accepted; a set one is the exact text of the refusal.
  struct Case {
    std::string backend;
    std::optional<std::string> error;
  } cases[] = {{"gdrive", {}}, {"hosted", {}}, {"disabled", {}}, {"local_git", {}},
               {"ftp", "sync backend not supported: ftp"}, {"", "sync backend not supported: "}};
  for (const auto& c : cases) {
    auto r = configure_sync_scheduler(c.backend, "https://x.invalid", 60u, std::filesystem::path("/v"), sync);
    EXPECT_EQ(r.has_value(), !c.error) << c.backend;
    if (c.error) {
      EXPECT_EQ(r.error().message(), *c.error);
    }
    EXPECT_FALSE(sync.worker.has_value());
  }
  EXPECT_TRUE(capture.contains("[sync] gdrive is the sync engine's; the git scheduler stays off"));
  // The same name passed in the loop above, so the refusal here comes from the absent vault root
  // alone.
  EXPECT_EQ(configure_sync_scheduler("gdrive", {}, {}, std::nullopt, sync).error().message(),
            "sync not configured");
  // Nothing after this line can take the lock normally, so the poisoned cases come last. Starting
  // answers with an error, while stopping returns void and only has to come back.
  sync.lock.poison();
  EXPECT_EQ(start_git_scheduler(sync, "gdrive").error().message(), "lock poisoned");
  stop_sync_scheduler(sync);  // nothing running, nothing reported
}

// Keeps the target it was given and then fails the push. One run thus shows that the key lock
// pushes to sync.target and that a failed push does not turn its own result into a failure.
struct RecordingBackend : RemoteSyncBackend {
  core::SyncResult<RemoteSyncOutcome> push(const std::string& target) override {
    flushed = target;
    return std::unexpected(core::SyncError::other("the key lock drops this"));
  }
  core::SyncResult<RemoteSyncOutcome> pull(const std::string&) override { return RemoteSyncOutcome{}; }
  RemoteSyncStatus status() override { return {}; }
  core::SyncResult<void> resolve_conflict(const std::string&, const std::string&, ConflictResolution) override {
    return {};
  }
  std::string flushed;
};

TEST(KeyLockTest, FlushesCommitsAndZeroesBothKeys) {
  SORVEL_REQUIRE_PEER(testing::have_git(), "the git CLI");
  testing::TempDir dir;
  ASSERT_EQ(git_cli(dir.path(), "init -q").status, 0);
  auto git = new_git_state(nullptr, false);
  git->set_vault_path(dir.path());
  write_file(dir.path() / "p.md", "p");
  // Leaves a change in the batch without a commit of its own being checked here; the subject read
  // from git log below shows that it was committed by the end of the key lock.
  ASSERT_TRUE(commit_after_change(*git, "last edit"));

  SyncState sync;
  // Held here as well as in sync.backend, because the key lock empties that slot and the recorded
  // target is read afterwards.
  auto backend = std::make_shared<RecordingBackend>();
  sync.backend = backend;
  sync.target = "remote";
  std::atomic<bool> timer{true}, inbox{true};
  int approvals = 0, limiter = 0, search = 0;
  KeySlot master, group;
  master.key.emplace(32);
  master.key->span()[0] = 7;
  group.key.emplace(32);
  // Filled by position, in the order the struct declares its members. Several hooks share one
  // type, so swapping two of them would still compile and attach them to the wrong steps.
  KeyLockStates states{&timer, [&] { ++approvals; }, [&] { ++limiter; },
                       [&] { inbox.store(false); }, &sync, git.get(), [&] { ++search; },
                       &master, &group};
  log::LogCapture capture;
  ASSERT_TRUE(flush_sync_on_quit(states));
  EXPECT_FALSE(timer || inbox);
  EXPECT_EQ(approvals + limiter + search, 3);
  EXPECT_EQ(backend->flushed, "remote");
  EXPECT_TRUE(capture.contains("Sync: flushing on quit..."));
  EXPECT_FALSE(sync.backend || sync.target);
  EXPECT_TRUE(testing::trim(git_cli(dir.path(), "log -1 --format=%s").output)
                  .starts_with("Update: last edit \u2014 "));
  EXPECT_FALSE(git->shared().batch.vault_path || git->shared().batch.pending);
  EXPECT_FALSE(master.key || group.key);

  // A change after the key lock stays pending until the next unlock hands the path back.
  write_file(dir.path() / "q.md", "q");
  ASSERT_TRUE(commit_after_change(*git, "after lock"));
  // With the batch's path cleared by the key lock, the change is accepted but a commit has no
  // vault to go to.
  EXPECT_EQ(commit_locked(*git).error().message(), "vault not open");
}

TEST(KeyLockTest, PoisonedKeyLockStillZeroesBothKeys) {
  KeySlot master, group;
  master.key.emplace(32);
  group.key.emplace(32);
  master.lock.poison();
  // Only the key slots are set: the other steps are skipped, and without a SyncState no flush line
  // may be logged.
  KeyLockStates states;
  states.master_key = &master;
  states.group_key = &group;
  log::LogCapture capture;
  auto r = flush_sync_on_quit(states);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "internal lock error");
  EXPECT_FALSE(master.key.has_value());
  EXPECT_FALSE(group.key.has_value());
  EXPECT_FALSE(capture.contains("Sync: flushing on quit..."));
}


// A state whose step throws neither stops the key lock nor keeps a key in memory.
TEST(KeyLockTest, ThrowingStepStillZeroesBothKeysAndTheRestRuns) {
  KeySlot master, group;
  master.key.emplace(32);
  master.key->span()[0] = 7;
  group.key.emplace(32);
  std::atomic<bool> inbox{true};
  int search = 0;
  KeyLockStates states;
  // One hook throws while two others record that they ran, so the test tells a skipped step from
  // an aborted key lock.
  states.refuse_pending_approvals = [] { throw std::runtime_error("approval table gone"); };
  states.stop_inbox = [&inbox] { inbox.store(false); };
  states.close_search_index = [&] { ++search; };
  states.master_key = &master;
  states.group_key = &group;
  log::LogCapture capture;
  // Declared outside the macro so that it can be checked afterwards. It starts out as a success,
  // so the check for no exception is what proves the call returned.
  GitResult<void> r;
  EXPECT_NO_THROW(r = flush_sync_on_quit(states));
  EXPECT_TRUE(r);
  EXPECT_FALSE(master.key.has_value());
  EXPECT_FALSE(group.key.has_value());
  EXPECT_FALSE(inbox);
  EXPECT_EQ(search, 1);
  EXPECT_TRUE(capture.contains("[sync] key lock: pending approvals failed: approval table gone"));
}

}  // namespace
}  // namespace sorvel
