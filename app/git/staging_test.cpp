#include "app/git/staging.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/git/gitignore.h"
#include "app/git/work_file.h"
#include "core/sync/git_support.h"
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
      {"ed/x~y.md", false},   {"ed/.x.md.sw", false}, {"ed/.goutputstream-K3J9QZ", true},
      {"ed/goutputstream-K3J9QZ", false},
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

// What history gets is what the pass read: a file saved after its read and before its entry
// was made keeps the read's stat in the index, so the next pass finds it changed and commits it,
// even where the save kept the size and set an old modification time.
TEST_F(StagingTest, ASaveAfterTheReadShowsAsAChangeAtTheNextPass) {
  const auto& root = dir.path();
  write_file(root / "a.md", "version one\n");
  ASSERT_TRUE(commit_all(root, "one").value().has_value());
  write_file(root / "a.md", "version two\n");
  auto read = read_work_file(root, "a.md");
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->kind, WorkFile::Kind::File);
  write_file(root / "a.md", "version 3!!\n");
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / "a.md").c_str(), old, 0), 0);

  core::git::Ptr<git_repository> repo;
  ASSERT_EQ(core::git::open_repository(repo, root), 0);
  git_index* raw = nullptr;
  ASSERT_EQ(git_repository_index(&raw, repo.get()), 0);
  core::git::Ptr<git_index> index(raw);
  ASSERT_TRUE(stage_work_file(index.get(), *read));
  ASSERT_EQ(git_index_write(index.get()), 0);
  EXPECT_EQ(git_cli(root, "show :a.md").output, "version two\n");

  EXPECT_TRUE(work_tree_differs_from_head(root).value_or(false));
  ASSERT_TRUE(commit_all(root, "three").value().has_value());
  EXPECT_EQ(git_cli(root, "show HEAD:a.md").output, "version 3!!\n");
  EXPECT_EQ(git_cli(root, "status --porcelain").output, "");
}

// Blobs are made as the library makes them: through the filters of the path's attributes and
// of core.autocrlf, a link as its target's name, an executable with its mode; a folder that is
// a link is staged as that link, nothing behind it.
TEST_F(StagingTest, FiltersModesAndLinksAreStagedAsTheLibraryStagesThem) {
  const auto& root = dir.path();
  TempDir outside;
  write_file(outside.path() / "behind.md", "behind the link");
  write_file(root / ".gitattributes", "*.txt text eol=lf\n");
  write_file(root / "attr.txt", "a\r\nb\r\n");
  write_file(root / "auto.md", "c\r\nd\r\n");
  write_file(root / "run.sh", "#!/bin/sh\n");
  ASSERT_EQ(::chmod((root / "run.sh").c_str(), 0755), 0);
  std::filesystem::create_symlink("attr.txt", root / "link.md");
  std::filesystem::create_directory_symlink(outside.path(), root / "elsewhere");
  ASSERT_EQ(git_cli(root, "config core.autocrlf true").status, 0);

  ASSERT_TRUE(commit_all(root, "filtered").value().has_value());
  EXPECT_EQ(git_cli(root, "show HEAD:attr.txt").output, "a\nb\n");
  EXPECT_EQ(git_cli(root, "show HEAD:auto.md").output, "c\nd\n");
  EXPECT_EQ(git_cli(root, "show HEAD:link.md").output, "attr.txt");
  EXPECT_EQ(git_cli(root, "show HEAD:elsewhere").output, outside.path().string());
  const std::string modes = git_cli(root, "ls-tree HEAD | cut -c1-6").output;
  EXPECT_EQ(modes, "100644\n100644\n100644\n120000\n120000\n100755\n") << modes;
  // The entries carry the files' stat: the CLI, reading the same filters, sees nothing changed.
  EXPECT_EQ(git_cli(root, "-c core.autocrlf=true status --porcelain").output, "");
  EXPECT_FALSE(commit_all(root, "again").value().has_value());
}

// Every file is judged by its bytes whatever its name; only a page (".md" in any case, with
// front matter) can be sealed in place, and an opener with no closing line keeps any file out.
TEST(WorkFileTest, FilesAreJudgedByTheirBytesWhateverTheirName) {
  const std::string front =
      "---\nid: j\ntitle: J\ncreated_at: 2025-01-01T00:00:00Z\nupdated_at: 2025-01-02T00:00:00Z\n"
      "folder: ed\n---\n";
  const std::string clear = "intro\n:::secret[db]\npassword: hunter2\n:::\n";
  const std::string sealed = "intro\n:::secret[db]\nenc:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n:::\n";
  const std::string unclosed = "intro\n:::secret[db]\npassword: hunter2\n";
  struct Case {
    const char* path;
    std::string bytes;
    Unsealed want;
  } cases[] = {
      {"ed/p.md", front + clear, Unsealed::Page},
      {"ed/P.MD", front + clear, Unsealed::Page},
      {"ed/p.md", clear, Unsealed::File},  // no front matter: no page to seal
      {"ed/sedq8Xa2b", front + clear, Unsealed::File},
      {"ed/page.md.new", front + clear, Unsealed::File},
      {"ed/.page.md.Xa81Qz", front + clear, Unsealed::File},
      {"ed/tmp4k2j_9ab", clear, Unsealed::File},
      {"ed/p.md", front + sealed, Unsealed::None},
      {"ed/notes.txt", sealed, Unsealed::None},
      {"ed/p.md", front + "```\n:::secret[x]\nuser: u\n```\n", Unsealed::None},
      {"ed/p.md", front + unclosed, Unsealed::Unclosed},
      {"ed/p.md", front + sealed + unclosed, Unsealed::Unclosed},
      {"ed/p.md", front + clear + unclosed, Unsealed::Unclosed},
      {"ed/p.md", front + "x\n:::secret[db]\nenc:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n", Unsealed::Unclosed},
      {"ed/sedq8Xa2b", unclosed, Unsealed::Unclosed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + ": " + c.bytes);
    EXPECT_EQ(judge_work_bytes(c.path, c.bytes), c.want);
  }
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
