#include "app/git/staging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/git/gitignore.h"
#include "core/sync/git_test_util.h"
#include "tests/peer.h"

namespace sorvel {
namespace {

using testing::git_cli;
using testing::TempDir;
using testing::trim;
using testing::write_file;

class StagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SORVEL_REQUIRE_PEER(testing::have_git(), "the git CLI");
    ASSERT_EQ(git_cli(dir.path(), "init -q").status, 0);
  }
  std::string tracked() { return git_cli(dir.path(), "ls-tree -r --name-only HEAD").output; }
  TempDir dir;
};

TEST_F(StagingTest, CommitsPagesButNeverInternalFoldersOrNestedRepositories) {
  const auto& root = dir.path();
  write_file(root / "work/plan.md", "plan");
  write_file(root / "nested/.git/HEAD", "ref: refs/heads/main\n");
  write_file(root / "nested/inner.md", "inner");
  write_file(root / ".zuzovidodod/config.json", "{}");
  write_file(root / ".inbox/drop.md", "drop");
  write_file(root / ".git.old/HEAD", "old");
  write_file(root / ".inboxx/lookalike.md", "kept");
  write_file(root / ".zuzovidodod2", "kept");

  auto id = commit_all(root, "first");
  ASSERT_TRUE(id) << id.error().message();
  ASSERT_TRUE(id->has_value());
  EXPECT_EQ((*id)->size(), 40u);
  EXPECT_EQ(tracked(), ".inboxx/lookalike.md\n.zuzovidodod2\nwork/plan.md\n");
  EXPECT_EQ(trim(git_cli(root, "rev-parse HEAD").output), **id);

  auto log = git_cli(root, "log -1 --format='%an <%ae>%n%cn <%ce>%n%B'").output;
  EXPECT_TRUE(log.starts_with("Sorvel <vault@sorvel.invalid>\nSorvel <vault@sorvel.invalid>\n"
                              "Update: first \u2014 20"))
      << log;
  EXPECT_EQ(git_cli(root, "fsck --strict").status, 0);
}

TEST_F(StagingTest, NoChangeMeansNoCommitAndDeletionsAreRecorded) {
  const auto& root = dir.path();
  write_file(root / "a.md", "a");
  write_file(root / "b.md", "b");
  ASSERT_TRUE(commit_all(root, "one").value().has_value());
  auto again = commit_all(root, "two");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value());
  EXPECT_EQ(trim(git_cli(root, "rev-list --count HEAD").output), "1");

  std::filesystem::remove(root / "b.md");
  auto del = commit_all(root, "");
  ASSERT_TRUE(del && del->has_value());
  EXPECT_EQ(tracked(), "a.md\n");
  EXPECT_TRUE(git_cli(root, "log -1 --format=%s").output.starts_with("Update:  \u2014 "));
}

TEST_F(StagingTest, UnbornBranchGetsARootCommitEvenForAnEmptyTree) {
  auto id = commit_all(dir.path(), "empty");
  ASSERT_TRUE(id && id->has_value()) << (id ? "" : id.error().message());
  EXPECT_EQ(trim(git_cli(dir.path(), "rev-list --count main").output), "1");
  EXPECT_EQ(trim(git_cli(dir.path(), "cat-file -p HEAD^{tree} | wc -l").output), "0");
}

// Files that editors leave beside a page, tracked before the managed block named them: the next
// commit takes them out of the index and commits no new version of them, and leaves them on
// disk; new ones are never added. git's own reading of the block agrees on every name.
TEST_F(StagingTest, EditorTemporariesLeaveTheIndexAndStayOnDisk) {
  const auto& root = dir.path();
  struct Case {
    const char* path;
    bool temporary;
  } cases[] = {
      {"ed/.x.md.swp", true}, {"ed/x.md.swo", true},  {"ed/.x.md.swx", true},
      {"ed/x.md~", true},     {"ed/.#x.md", true},    {"ed/#x.md#", true},
      {"ed/4913", true},      {"old~/in.md", true},   {"ed/x.md", false},
      {"ed/swp.md", false},   {"ed/#x.md", false},    {"ed/4913.md", false},
      {"ed/x~y.md", false},   {"ed/.x.md.sw", false},
  };
  for (const auto& c : cases) write_file(root / c.path, "before");
  ASSERT_EQ(git_cli(root, "add -A").status, 0);
  ASSERT_EQ(git_cli(root, "-c user.name=t -c user.email=t@e commit -q -m before").status, 0);
  ASSERT_TRUE(ensure_gitignore_block(root));
  auto typed = [](const char* path) { return std::string("[typed secret in ") + path + "]"; };
  for (const auto& c : cases) write_file(root / c.path, typed(c.path));
  write_file(root / "new/.y.md.swp", "typed secret in a new swap file");

  ASSERT_TRUE(commit_all(root, "after").value().has_value());
  std::vector<std::string> kept = {".gitignore"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_editor_temporary(c.path), c.temporary);
    EXPECT_EQ(git_cli(root, std::string("check-ignore -q --no-index '") + c.path + "'").status == 0,
              c.temporary);
    EXPECT_TRUE(std::filesystem::exists(root / c.path));
    if (!c.temporary) kept.emplace_back(c.path);
  }
  std::sort(kept.begin(), kept.end());
  std::string listed;
  for (const auto& k : kept) listed += k + "\n";
  EXPECT_EQ(git_cli(root, "ls-files").output, listed);
  // No object of the repository holds what was typed into a temporary file.
  auto objects = git_cli(root, "cat-file --batch-all-objects --batch").output;
  for (const auto& c : cases)
    EXPECT_EQ(objects.find(typed(c.path)) == std::string::npos,
              c.temporary)
        << c.path;
  EXPECT_EQ(objects.find("a new swap file"), std::string::npos);
}

TEST(GitErrorTest, TextsAndLibraryDescription) {
  EXPECT_EQ(GitError::vault_not_open().message(), "vault not open");
  EXPECT_EQ(GitError::lock().message(), "internal lock error");
  EXPECT_EQ(GitError::history_mismatch().message(),
            "the new history does not match the pages on disk; the old history was kept");
  TempDir dir;
  auto r = commit_all(dir.path() / "missing", "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("git error: ")) << r.error().message();
  EXPECT_NE(r.error().message().find("; class=Os (2); code=NotFound (-3)"), std::string::npos)
      << r.error().message();
}

}  // namespace
}  // namespace sorvel
