/*
 * Runs the scrub against real repositories in a temporary folder, with versions made mostly
 * through commit_all and results checked with the git command line. Each test builds a history,
 * scrubs one fixed page and then looks at the outcome, the rewritten commits and which old objects
 * still exist. Using git itself for the checks keeps them independent of the library code under
 * test.
 */
#include "app/git/scrub.h"

#include <gtest/gtest.h>

#include "app/git/staging.h"
#include "core/sync/git_test_util.h"
#include "tests/peer.h"

namespace sorvel {
namespace {

using testing::git_cli;
using testing::shell_quote;
using testing::trim;
using testing::write_file;

const std::string kSecret = "hunter2-correct-horse";

class ScrubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SORVEL_REQUIRE_PEER(testing::have_git(), "the git CLI");
    ASSERT_EQ(git_cli(root(), "init -q").status, 0);
    state = new_git_state(nullptr, false);
    state->set_vault_path(root());
  }
  std::filesystem::path root() const { return dir.path(); }
  // Commits through the application's own staging, so the index file ends up as it would in use.
  // The page or the other file must differ from the last version, since commit_all returns no id
  // for an unchanged tree and the expectation then fails.
  std::string version(const std::string& page_text, const std::string& other = "") {
    write_file(root() / "work/p.md", page_text);
    if (!other.empty()) write_file(root() / "other.md", other);
    auto id = commit_all(root(), "v");
    EXPECT_TRUE(id && id->has_value());
    return id && *id ? **id : "";
  }
  // On an error the test is marked failed and a default outcome is returned, whose kind is Clean.
  // The error text is evaluated only when the expectation fails.
  ScrubOutcome scrub(std::vector<std::string> values = {kSecret}) {
    auto r = git_scrub_page_history(root(), *state, "work/p.md", values);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : ScrubOutcome{};
  }
  std::string head() { return trim(git_cli(root(), "rev-parse HEAD").output); }
  // Only the exit status counts: the command prints nothing and succeeds if the object is found.
  bool object_exists(const std::string& id) {
    return git_cli(root(), "cat-file -e " + id).status == 0;
  }
  // Declared before state, so it is destroyed after it and the folder outlasts the state that
  // refers to it.
  testing::TempDir dir;
  std::unique_ptr<GitState> state;
};

TEST_F(ScrubTest, ValueOnlyInTheTipIsRewritten) {
  version("clean page");
  std::string tip = version("pw " + kSecret + " end");
  std::string old_blob = trim(git_cli(root(), "rev-parse HEAD:work/p.md").output);
  auto out = scrub();
  ASSERT_EQ(out.kind, ScrubOutcome::Kind::Rewrote) << out.reason;
  EXPECT_EQ(out.commits, 1u);
  EXPECT_EQ(out.remaining_objects, 0u);
  EXPECT_EQ(git_cli(root(), "show HEAD:work/p.md").output, "pw [moved into a secret] end");
  EXPECT_FALSE(object_exists(tip));
  // The index file still stages the old text (the page on disk was not changed here), so its
  // blob must stay: deleting it would corrupt the repository.
  EXPECT_TRUE(object_exists(old_blob));
  // The first 36 characters end right after "Update", which leaves out the varying message and
  // time. It shows that the signature and message were carried over.
  EXPECT_EQ(git_cli(root(), "log -1 --format='%an <%ae> %s'").output.substr(0, 36),
            "Sorvel <vault@sorvel.invalid> Update");
  auto fsck = git_cli(root(), "fsck --strict");
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  // No short value was passed, so the short_values_left key is absent.
  EXPECT_EQ(to_json(out), R"({"kind":"rewrote","commits":1,"remaining_objects":0})");
}

TEST_F(ScrubTest, NewerVersionsAreRecreatedAndARootRunBecomesANewRoot) {
  std::string first = version("a " + kSecret);
  std::string first_blob = trim(git_cli(root(), "rev-parse HEAD:work/p.md").output);
  version("b " + kSecret);
  version("clean now", "other page");
  auto out = scrub();
  EXPECT_FALSE(object_exists(first));
  // Unlike in the tip-only case, the last commit staged a clean page, so the index no longer holds
  // this blob and it can go.
  EXPECT_FALSE(object_exists(first_blob));
  ASSERT_EQ(out.kind, ScrubOutcome::Kind::Rewrote) << out.reason;
  // Two versions in the run plus the clean one above them.
  EXPECT_EQ(out.commits, 3u);
  EXPECT_EQ(trim(git_cli(root(), "rev-list --count HEAD").output), "3");
  EXPECT_EQ(git_cli(root(), "log -p --all").output.find(kSecret), std::string::npos);
  EXPECT_EQ(git_cli(root(), "show HEAD~2:work/p.md").output, "a [moved into a secret]");
  // Lists the commits without parents, so equality shows there is exactly one root and that it is
  // the oldest new commit.
  EXPECT_EQ(trim(git_cli(root(), "rev-list --max-parents=0 HEAD").output),
            trim(git_cli(root(), "rev-parse HEAD~2").output));
  EXPECT_EQ(git_cli(root(), "fsck --strict").status, 0);
}

TEST_F(ScrubTest, ObjectsOtherReferencesReachAreKept) {
  version("clean");
  std::string tip = version("x " + kSecret);
  // A second reference to the old tip makes it a root of the reachability pass, so the commit and
  // all it contains must survive.
  ASSERT_EQ(git_cli(root(), "update-ref refs/sync/incoming " + tip).status, 0);
  auto out = scrub();
  ASSERT_EQ(out.kind, ScrubOutcome::Kind::Rewrote);
  EXPECT_TRUE(object_exists(tip));
  auto fsck = git_cli(root(), "fsck --strict");
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

TEST_F(ScrubTest, RefusalsNameTheirReason) {
  // Value in the run and again below a clean version.
  version("old " + kSecret);
  // This clean version is the gap: the walk ends the run here and then meets the value again one
  // commit further down.
  version("clean");
  version("new " + kSecret);
  EXPECT_EQ(scrub().reason, "the value is also in an older version, beyond the recent run");

  // A merge at the tip.
  ASSERT_EQ(git_cli(root(), "checkout -q -b side HEAD~1 && git commit -q --allow-empty -m s && "
                            "git checkout -q main && git merge -q --no-edit side").status, 0)
      << git_cli(root(), "status").output;
  // The merge test comes before the page is read, so this reason wins over the older occurrence
  // that is still there.
  EXPECT_EQ(scrub().reason, "a merged version is in the way");

  // A detached HEAD.
  ASSERT_EQ(git_cli(root(), "checkout -q --detach HEAD").status, 0);
  // The merge is still at the tip, but HEAD is examined before the walk starts, so the reason
  // changes.
  EXPECT_EQ(scrub().reason, "the vault's history is not on a branch");
}

TEST_F(ScrubTest, OldAndDeepValuesStay) {
  // Committed with the git command line because the test has to set the committer date, the one
  // the age limit uses.
  write_file(root() / "work/p.md", "old " + kSecret);
  ASSERT_EQ(git_cli(root(), "add -A && GIT_COMMITTER_DATE='2001-01-01T00:00:00Z' git commit -qm old")
                .status, 0);
  EXPECT_EQ(scrub().reason, "the value is in a version older than a day");
  // With 31 clean versions on top, the walk stops at the 31st and never gets to the old one, so
  // the count is the reason and not the age.
  for (int i = 0; i < 31; ++i) version("clean " + std::to_string(i));
  EXPECT_EQ(scrub().reason, "the value is in more than 30 recent versions");
}

TEST_F(ScrubTest, ShortValuesAreNeverReportedClean) {
  version("pin 1234 and " + kSecret);
  auto only_short = scrub({"1234"});
  EXPECT_EQ(only_short.kind, ScrubOutcome::Kind::LeftInHistory);
  EXPECT_EQ(only_short.reason, kShortValueReason);
  // No values means nothing was skipped, so clean is an honest answer here.
  EXPECT_EQ(scrub({}).kind, ScrubOutcome::Kind::Clean);
  EXPECT_EQ(scrub({"not-in-any-version"}).kind, ScrubOutcome::Kind::Clean);
  // The first value takes 11 bytes, so a byte count would let it pass the minimum of 8.
  EXPECT_EQ(scrub({"ünïcödé", "not-in-any-version"}).reason, kShortValueReason);  // 7 chars
  auto mixed = scrub({"1234", kSecret});
  ASSERT_EQ(mixed.kind, ScrubOutcome::Kind::Rewrote);
  EXPECT_EQ(mixed.short_values_left, 1u);
  // The short value stays in the text, and the outcome reports it only as a count.
  EXPECT_EQ(git_cli(root(), "show HEAD:work/p.md").output, "pin 1234 and [moved into a secret]");
}

}  // namespace
}  // namespace sorvel
