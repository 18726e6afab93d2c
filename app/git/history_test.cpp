/*
 * Runs the history calls on a real repository in a temporary folder and checks commit lists, page
 * texts, diffs, their JSON form and exact error texts. Each test writes files, commits them
 * through commit_all and then asks by the returned ids, so it knows which versions must come back.
 * A page's log is also held against the git command line. A separate table fixes the wording of
 * the UTF-8 faults that end up in the errors of page reads.
 */
#include "app/git/history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "app/git/staging.h"
#include "core/sync/git_test_util.h"
#include "core/sync/utf8_fault.h"
#include "tests/peer.h"

namespace sorvel {
namespace {

using testing::git_cli;
using testing::shell_quote;
using testing::trim;
using testing::write_file;

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SORVEL_REQUIRE_PEER(testing::have_git(), "the git CLI");
    ASSERT_EQ(git_cli(root(), "init -q").status, 0);
  }
  std::filesystem::path root() const { return dir.path(); }
  // Both value() calls throw when the commit fails or gives no id, so a test must change the tree
  // before each call.
  std::string commit(const std::string& msg) { return commit_all(root(), msg).value().value(); }
  testing::TempDir dir;
};

TEST_F(HistoryTest, LogsListVersionsNewestFirst) {
  EXPECT_EQ(git_log(std::nullopt, {}).error().message(), "vault not open");
  // Without a first commit the log is an error, not an empty list.
  auto unborn = git_log(root(), {});
  ASSERT_FALSE(unborn);
  EXPECT_TRUE(unborn.error().message().starts_with("git error: "));

  write_file(root() / "p.md", "v1");
  std::string c1 = commit("one");
  write_file(root() / "other.md", "x");
  std::string c2 = commit("two");
  write_file(root() / "p.md", "v2");
  std::string c3 = commit("three");
  // Removing the page counts as a change of it, so c4 belongs in its log.
  std::filesystem::remove(root() / "p.md");
  std::string c4 = commit("four");

  auto all = git_log(root(), {});
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 4u);
  EXPECT_EQ((*all)[0].oid, c4);
  EXPECT_TRUE((*all)[0].message.starts_with("Update: four \u2014 "));
  // "YYYY-MM-DD" is 10 characters, "T" 1, "HH:MM:SS" 8 and "Z" 1: 20 in all.
  EXPECT_EQ((*all)[0].timestamp.size(), 20u);
  EXPECT_EQ((*all)[0].timestamp.back(), 'Z');
  EXPECT_TRUE(git_log(root(), 0).value().empty());
  EXPECT_EQ(git_log(root(), 2).value().size(), 2u);

  auto file_log = git_file_log(root(), "p.md", {});
  ASSERT_TRUE(file_log);
  std::vector<std::string> ids;
  for (const auto& e : *file_log) ids.push_back(e.oid);
  // Commits made within one second have no fixed order, so compare as sets.
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> want = {c4, c3, c1};  // c2 only touched another page
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ids, want);
  std::vector<std::string> cli;
  std::istringstream lines(git_cli(root(), "log --format=%H -- p.md").output);
  for (std::string l; std::getline(lines, l);) cli.push_back(l);
  std::sort(cli.begin(), cli.end());
  EXPECT_EQ(cli, want);
  // A limit of 0 still yields one entry here, whereas git_log answers 0 with an empty list.
  EXPECT_EQ(git_file_log(root(), "p.md", 0).value().size(), 1u);
  (void)c2;
}

TEST_F(HistoryTest, FileAtCommitAndDiff) {
  write_file(root() / "dir/p.md", "first");
  std::string c1 = commit("one");
  write_file(root() / "dir/p.md", "second");
  // 0xC3 opens a two-byte sequence, but "(" cannot continue it: after "o" and "k" the fault is one
  // byte long at index 2.
  write_file(root() / "bad.md", std::string("ok\xC3(", 4));
  std::string c2 = commit("two");

  EXPECT_EQ(git_file_at_commit(root(), c1, "dir/p.md").value(), "first");
  EXPECT_EQ(git_file_at_commit(root(), c1, "missing.md").value(), std::nullopt);
  // "zz" holds no hex digits and fails with the parse error; "abc" is hexadecimal, so it fails
  // with the general git error instead.
  EXPECT_EQ(git_file_at_commit(root(), "zz", "dir/p.md").error().message(),
            "invalid OID 'zz': unable to parse OID - contains invalid characters; class=Invalid (3)");
  auto short_unknown = git_file_at_commit(root(), "abc", "dir/p.md");
  ASSERT_FALSE(short_unknown);
  EXPECT_TRUE(short_unknown.error().message().starts_with("git error: "));
  EXPECT_EQ(git_file_at_commit(root(), c2, "bad.md").error().message(),
            "UTF-8 decode failed for 'bad.md': invalid utf-8 sequence of 1 bytes from index 2");

  auto first = git_commit_diff(root(), c1.substr(0, 40), "dir/p.md");
  ASSERT_TRUE(first);
  // The first commit has no parent, so the page has no earlier text.
  EXPECT_EQ(first->parent_content, std::nullopt);
  EXPECT_EQ(first->current_content, "first");
  auto second = git_commit_diff(root(), c2, "dir/p.md").value();
  EXPECT_EQ(second.parent_content, "first");
  EXPECT_EQ(second.current_content, "second");
  // The diff reports the same fault without naming the page.
  EXPECT_EQ(git_commit_diff(root(), c2, "bad.md").error().message(),
            "UTF-8 decode: invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(to_json(CommitDiff{"ab", "m", "t", std::nullopt, "x"}),
            R"({"oid":"ab","message":"m","timestamp":"t","parent_content":null,"current_content":"x"})");
}

// "invalid" means a byte breaks the sequence and gives the length of the part that was still good;
// "incomplete" means the input ends inside a sequence that was good so far. E2 82 followed by "x"
// is therefore 2 bytes, while ED A0 counts only 1, because A0 after ED would make a surrogate.
TEST(Utf8FaultTest, DescribesTheFirstFault) {
  struct Case {
    std::string bytes;
    std::optional<std::string> fault;
  } cases[] = {
      {"plain", std::nullopt},
      {"a\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
      {"a\xC3", "incomplete utf-8 byte sequence from index 1"},
      {"a\xC0", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xF4\x90", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::utf8_fault(c.bytes), c.fault) << c.bytes;
}

TEST_F(HistoryTest, NonUtf8MessageIsListedEmpty) {
  write_file(root() / "p.md", "x");
  // printf turns the octal escape into the byte 0xFF, which cannot occur in UTF-8; the declared
  // commit encoding lets git take it.
  auto r = git_cli(root(), "add -A && printf 'bad \\377\\n' | git -c i18n.commitEncoding=ISO-8859-1 commit -q -F -");
  ASSERT_EQ(r.status, 0) << r.output;
  auto log = git_log(root(), {}).value();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].message, "");
  auto state = new_git_state(nullptr, false);
  // This state has neither a vault path nor a recorded change, and the answer is a success without
  // an id, not an error.
  EXPECT_FALSE(git_commit(root(), *state).value().has_value());
  EXPECT_EQ(git_commit(std::nullopt, *state).error().message(), "vault not open");
}

}  // namespace
}  // namespace sorvel
