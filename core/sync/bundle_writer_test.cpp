/*
 * Checks the bundle functions against the git command line: the tests build a repository with it,
 * then let it verify, clone, fetch and index what the code wrote. The fixture gives each test a
 * fresh repository in a temporary folder. Header text is compared exactly, while the pack is
 * judged by what git makes of it.
 */
#include "core/sync/bundle_writer.h"

#include <gtest/gtest.h>

#include "core/sync/git_test_util.h"
#include "tests/peer.h"

namespace sorvel::core {
namespace {

using testing::git_cli;
using testing::shell_quote;
using testing::TempDir;
using testing::trim;
using testing::write_file;

class BundleWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SORVEL_REQUIRE_PEER(testing::have_git(), "the git CLI");
    std::filesystem::create_directories(repo());
    ASSERT_EQ(git_cli(repo(), "init -q").status, 0);
  }
  std::filesystem::path repo() const { return dir.path() / "repo"; }
  // The identity is passed on the command line, so the commit needs no user name or address from
  // the configuration. EXPECT is used since a function that returns a value cannot hold a fatal
  // ASSERT.
  std::string commit(const std::string& file, const std::string& text) {
    write_file(repo() / file, text);
    EXPECT_EQ(git_cli(repo(), "add -A && git -c user.name=P -c user.email=p@x.invalid commit -qm " +
                                  shell_quote("change " + file)).status, 0);
    return trim(git_cli(repo(), "rev-parse HEAD").output);
  }
  std::filesystem::path save(const std::string& name, const std::string& bytes) {
    auto p = dir.path() / name;
    write_file(p, bytes);
    return p;
  }
  // Keeps both newlines of the boundary (hence + 2), so comparisons also cover the blank line.
  static std::string header(const std::string& bundle) {
    return bundle.substr(0, bundle.find("\n\n") + 2);
  }
  TempDir dir;
};

TEST_F(BundleWriterTest, FullBundleIsReadByGit) {
  commit("a.md", "a");
  std::string head = commit("b.md", "b");
  // A symbolic reference besides HEAD is left out.
  ASSERT_EQ(git_cli(repo(), "symbolic-ref refs/remotes/origin/HEAD refs/heads/main").status, 0);

  auto bundle = create_bundle(repo());
  ASSERT_TRUE(bundle) << bundle.error().message();
  // One commit appears twice: HEAD comes from the first step of create_bundle, the branch from its
  // loop over the references.
  EXPECT_EQ(header(*bundle), "# v2 git bundle\n" + head + " HEAD\n" + head + " refs/heads/main\n\n");

  auto file = save("full.bundle", *bundle);
  EXPECT_EQ(git_cli(repo(), "bundle verify " + file.string()).status, 0);
  auto clone = git_cli(dir.path(), "clone -q " + file.string() + " clone");
  ASSERT_EQ(clone.status, 0) << clone.output;
  EXPECT_EQ(trim(git_cli(dir.path() / "clone", "rev-parse HEAD").output), head);
  EXPECT_EQ(git_cli(dir.path() / "clone", "fsck --strict").status, 0);
  EXPECT_EQ(testing::read_file(dir.path() / "clone/b.md"), "b");
}

TEST_F(BundleWriterTest, IncrementalBundleCarriesOnlyNewerCommits) {
  std::string known = commit("a.md", "a");
  // The clone is made between the commits, so the peer holds `known` but neither later commit;
  // that is just what the incremental bundle's prerequisite asks for.
  ASSERT_EQ(git_cli(dir.path(), "clone -q repo peer").status, 0);
  commit("b.md", "b");
  std::string head = commit("c.md", "c");

  auto same = create_incremental_bundle(repo(), head);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->empty());

  auto inc = create_incremental_bundle(repo(), known);
  ASSERT_TRUE(inc) << inc.error().message();
  EXPECT_EQ(header(*inc), "# v2 git bundle\n-" + known + "\n" + head + " HEAD\n\n");
  auto file = save("inc.bundle", *inc);
  auto peer = dir.path() / "peer";
  EXPECT_EQ(git_cli(peer, "bundle verify " + file.string()).status, 0);
  auto fetch = git_cli(peer, "fetch -q " + file.string() + " HEAD:refs/remotes/t/head");
  ASSERT_EQ(fetch.status, 0) << fetch.output;
  EXPECT_EQ(trim(git_cli(peer, "rev-parse refs/remotes/t/head").output), head);
  EXPECT_EQ(git_cli(peer, "fsck --strict").status, 0);
  // Only the two new commits are in the pack.
  auto pack = save("inc.pack", inc->substr(inc->find("\n\n") + 2));
  auto listed = git_cli(repo(), "index-pack --strict -o " + (dir.path() / "inc.idx").string() +
                                        " " + pack.string() + " >/dev/null && git verify-pack -v " +
                                        (dir.path() / "inc.idx").string() + " | grep -c ' commit '");
  EXPECT_EQ(trim(listed.output), "2") << listed.output;

  auto full = create_incremental_bundle(repo(), std::nullopt);
  ASSERT_TRUE(full);
  EXPECT_EQ(header(*full), "# v2 git bundle\n" + head + " HEAD\n\n");

  // Forty digits parse as an id, but the repository has no such commit, so the failure comes from
  // hiding it in the walk and is of kind Git.
  auto missing = create_incremental_bundle(repo(), std::string(40, '1'));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, BundleError::Kind::Git);
}

// The same unborn HEAD has three outcomes: create_bundle finds no tips and gives its own error
// text, create_incremental_bundle passes on libgit2's failure, and head_commit_id succeeds without
// a value.
TEST_F(BundleWriterTest, UnbornRepository) {
  auto full = create_bundle(repo());
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "cannot create bundle: repository has no commits");
  auto inc = create_incremental_bundle(repo(), std::nullopt);
  ASSERT_FALSE(inc);
  EXPECT_EQ(inc.error().kind, BundleError::Kind::Git);
  auto head = head_commit_id(repo());
  ASSERT_TRUE(head);
  EXPECT_FALSE(head->has_value());
  std::string id = commit("a.md", "a");
  EXPECT_EQ(head_commit_id(repo()).value(), id);
}

}  // namespace
}  // namespace sorvel::core
