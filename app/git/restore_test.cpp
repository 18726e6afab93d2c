/*
 * Exercises restore, reset and the repair at opening on a real repository, and lets the git
 * command line judge the result: its log, fsck, status and tree listings must agree with what the
 * calls returned. Device-local files get their own test, which plants them in commits under
 * several path spellings and checks that the real file keeps its text. The batch is driven by hand
 * through commit_after_change, so the tests can tell a recorded change from a committed one.
 */
#include "app/git/restore.h"

#include <gtest/gtest.h>

#include "app/git/staging.h"
#include "core/sync/git_test_util.h"
#include "core/util/log.h"
#include "tests/peer.h"

namespace sorvel {
namespace {

using testing::git_cli;
using testing::read_file;
using testing::trim;
using testing::write_file;
namespace fs = std::filesystem;

class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SORVEL_REQUIRE_PEER(testing::have_git(), "the git CLI");
    ASSERT_EQ(git_cli(root(), "init -q").status, 0);
    // No flush thread is started, so a recorded change stays pending until a call in the test
    // commits it.
    state = new_git_state(nullptr, false);
    state->set_vault_path(root());
  }
  fs::path root() const { return dir.path(); }
  testing::TempDir dir;
  // Declared after dir and so destroyed before it, while the folder object still exists.
  std::unique_ptr<GitState> state;
};

TEST_F(RestoreTest, RestoresAPageAndCommitsIt) {
  // The doubled ending shows that the commit message drops each ".md" and the folder:
  // "work/plan.md.md" becomes "plan".
  write_file(root() / "work/plan.md.md", "old text");
  std::string old = commit_all(root(), "one").value().value();
  write_file(root() / "work/plan.md.md", "new text");
  ASSERT_TRUE(commit_all(root(), "two"));

  auto id = git_restore_to_commit(root(), *state, old, "work/plan.md.md");
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(read_file(root() / "work/plan.md.md"), "old text");
  EXPECT_EQ(trim(git_cli(root(), "rev-parse HEAD").output), *id);
  // The expected text ends in "20", the first digits of the year, because the rest of the time
  // stamp varies between runs.
  auto log = git_cli(root(), "log -1 --format='%an <%ae>%n%s'").output;
  EXPECT_TRUE(log.starts_with("Sorvel <vault@sorvel.invalid>\nRestore: plan \u2014 to " +
                              old.substr(0, 8) + " \u2014 20"))
      << log;
  EXPECT_EQ(git_cli(root(), "fsck --strict").status, 0);
  // Empty output means work tree, index file and HEAD agree, so the restore must have written the
  // index to disk as well as the commit.
  EXPECT_EQ(git_cli(root(), "status --porcelain").output, "");

  EXPECT_EQ(restore_page_name("top.md"), "top");
  EXPECT_EQ(restore_page_name("a/b/c"), "c");
  auto absent = git_restore_to_commit(root(), *state, old, "nope.md");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message(), "file 'nope.md' not found at commit " + old);
  EXPECT_EQ(git_restore_to_commit(std::nullopt, *state, old, "x.md").error().message(),
            "vault not open");
}

// A commit that came from elsewhere may carry device-local files; restoring them must not
// overwrite the key file or the settings.
TEST_F(RestoreTest, RefusesToWriteDeviceLocalFilesFromAnOldTree) {
  write_file(root() / ".zuzovidodod/vault.key", "planted key");
  write_file(root() / ".inbox/x.md", "planted");
  // The -f stages both folders even where an ignore rule covers them, so the commit surely holds
  // the two files.
  ASSERT_EQ(git_cli(root(), "add -f .zuzovidodod .inbox && git commit -qm peer").status, 0);
  std::string planted = trim(git_cli(root(), "rev-parse HEAD").output);
  // Now the file on disk differs from the committed one, and an overwrite would show in the read
  // below.
  write_file(root() / ".zuzovidodod/vault.key", "real key");
  for (std::string path : {".zuzovidodod/vault.key", ".inbox/x.md"}) {
    auto r = git_restore_to_commit(root(), *state, planted, path);
    ASSERT_FALSE(r) << path;
    // Both paths have plain components and exist in the commit, so they get as far as the check of
    // the resolved target.
    EXPECT_EQ(r.error().message(),
              "failed to write '" + path + "': the path lies in a device-local folder");
  }
  EXPECT_EQ(read_file(root() / ".zuzovidodod/vault.key"), "real key");

  // A crafted tree entry named "." and a local folder that links into the internals reach the
  // same file by other names.
  auto crafted = git_cli(root(),
                         "version >/dev/null && b=$(printf 'planted' | git hash-object -w --stdin) && "
                         "k=$(printf '100644 blob %s\\tvault.key\\n' $b | git mktree) && "
                         "z=$(printf '040000 tree %s\\t.zuzovidodod\\n' $k | git mktree) && "
                         "t=$(printf '040000 tree %s\\t.\\n040000 tree %s\\tevil\\n' $z $k | git mktree) && "
                         "git commit-tree $t -m crafted");
  // The commit's top tree has two entries: "." leads to .zuzovidodod/vault.key and "evil" directly
  // to vault.key. commit-tree moves no branch, so the commit is reached by its id alone.
  ASSERT_EQ(crafted.status, 0) << crafted.output;
  const std::string crafted_id = trim(crafted.output);
  // On disk "evil" is a link to .zuzovidodod, while in the crafted tree it is an ordinary folder.
  // The path therefore looks plain and its text is found, and only the resolved form shows where
  // the write would land.
  fs::create_directory_symlink(".zuzovidodod", root() / "evil");
  struct Case {
    std::string path, why;
  } cases[] = {
      {"./.zuzovidodod/vault.key", "the path has an empty, \".\" or \"..\" part"},
      {"a//../.zuzovidodod/vault.key", "the path has an empty, \".\" or \"..\" part"},
      {"/.zuzovidodod/vault.key", "the path has an empty, \".\" or \"..\" part"},
      {"evil/vault.key", "the path lies in a device-local folder"},
  };
  // The first three paths fail on their parts alone: one starts with ".", one has an empty part
  // after "a", one begins with a slash and so with an empty part.
  for (const Case& c : cases) {
    auto r = git_restore_to_commit(root(), *state, crafted_id, c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message(), "failed to write '" + c.path + "': " + c.why);
  }
  EXPECT_EQ(read_file(root() / ".zuzovidodod/vault.key"), "real key");
}

// The page's last save waits in the batch; restoring over it must not lose that version.
TEST_F(RestoreTest, PendingSaveIsCommittedBeforeTheRestore) {
  write_file(root() / "p.md", "first");
  std::string first = commit_all(root(), "one").value().value();
  write_file(root() / "p.md", "saved, not yet committed");
  // This only records the change; the commit itself is made inside the restore call below.
  ASSERT_TRUE(commit_after_change(*state, "Save p"));

  auto id = git_restore_to_commit(root(), *state, first, "p.md");
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(read_file(root() / "p.md"), "first");
  // HEAD is the restore, so its parent must be the flushed save with the text that the restore
  // replaced on disk.
  EXPECT_EQ(git_cli(root(), "show HEAD~1:p.md").output, "saved, not yet committed");
  EXPECT_TRUE(git_cli(root(), "log -1 --format=%s HEAD~1").output.starts_with("Update: Save p"));
}

TEST_F(RestoreTest, ResetReplacesTheHistoryWithOneCommit) {
  write_file(root() / "a.md", "a");
  ASSERT_TRUE(commit_all(root(), "one"));
  write_file(root() / "b.md", "b");
  ASSERT_TRUE(commit_after_change(*state, "pending"));
  // A non-empty .git.old would make the rename of .git fail, so the reset has to clear it first.
  write_file(root() / ".git.old/stale", "left by an earlier failed reset");

  auto id = git_reset_history(root(), *state);
  ASSERT_TRUE(id) << id.error().message();
  // A count of 1 shows that the new commit has no parent and nothing of the old history is
  // reachable from it.
  EXPECT_EQ(trim(git_cli(root(), "rev-list --count HEAD").output), "1");
  EXPECT_EQ(trim(git_cli(root(), "log -1 --format=%B").output), "Version history reset");
  EXPECT_EQ(trim(git_cli(root(), "rev-parse HEAD").output), *id);
  // The reset ensures .gitignore before it stages, hence its entry; .git.old lay in the folder
  // during staging and must not be listed.
  EXPECT_EQ(git_cli(root(), "ls-tree --name-only HEAD").output, ".gitignore\na.md\nb.md\n");
  EXPECT_FALSE(fs::exists(root() / ".git.old"));
  EXPECT_EQ(git_cli(root(), "fsck --strict").status, 0);
  EXPECT_EQ(git_cli(root(), "status --porcelain").output, "");
  EXPECT_FALSE(state->shared().batch.pending);

  // The folder passed in decides, not the root the state holds: this one has no .git, so there is
  // nothing to reset.
  testing::TempDir bare;
  EXPECT_EQ(git_reset_history(bare.path(), *state).error().message(), "no version history to reset");
}

TEST_F(RestoreTest, InterruptedResetIsUndoneOnOpening) {
  write_file(root() / "a.md", "a");
  std::string id = commit_all(root(), "one").value().value();
  // Leaves the folder as a reset does when it stops right after moving .git away.
  fs::rename(root() / ".git", root() / ".git.old");
  // A new state has no vault path yet, as after a restart, so the check below shows that the
  // repair handed it over.
  auto fresh = new_git_state(nullptr, false);
  {
    log::LogCapture capture;
    undo_interrupted_reset(root(), *fresh);
    EXPECT_TRUE(capture.contains(
        "[git] an interrupted history reset was undone; the old history is in place"));
  }
  EXPECT_EQ(trim(git_cli(root(), "rev-parse HEAD").output), id);
  EXPECT_EQ(fresh->shared().batch.vault_path, root());

  // Now .git and .git.old both exist: the second call must leave the two alone, and HEAD keeps its
  // id.
  write_file(root() / ".git.old/keep", "x");
  undo_interrupted_reset(root(), *fresh);
  EXPECT_TRUE(fs::exists(root() / ".git.old/keep"));
  EXPECT_EQ(trim(git_cli(root(), "rev-parse HEAD").output), id);
}

}  // namespace
}  // namespace sorvel
