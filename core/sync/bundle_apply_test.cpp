#include "core/sync/bundle_apply.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/sync/bundle_writer.h"
#include "core/sync/git_support.h"
#include "core/sync/git_test_util.h"
#include "core/sync/working_tree_lock.h"
#include "tests/peer.h"

namespace sorvel::core {
namespace {

using testing::git_cli;
using testing::read_file;
using testing::shell_quote;
using testing::TempDir;
using testing::trim;
using testing::write_file;
namespace fs = std::filesystem;

std::string bundle_apply_page(const std::string& title_yaml, const std::string& updated,
                              const std::string& body) {
  return "---\nid: p1\ntitle: " + title_yaml + "\ncreated_at: 2025-01-01T00:00:00Z\nupdated_at: " +
         updated + "\n---\n" + body + "\n";
}

// Two devices: A holds the history; B starts empty and receives it by bundle.
class SyncFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SORVEL_REQUIRE_PEER(testing::have_git(), "the git CLI");
    for (const fs::path& d : {a(), b()}) {
      fs::create_directories(d);
      ASSERT_EQ(git_cli(d, "init -q").status, 0);
    }
  }
  fs::path a() const { return dir.path() / "a"; }
  fs::path b() const { return dir.path() / "b"; }
  // Commits everything on a device with a chosen commit time.
  std::string commit(const fs::path& d, const std::string& msg, const std::string& date = "") {
    std::string env = date.empty() ? "" : "GIT_COMMITTER_DATE=" + shell_quote(date) + " ";
    auto r = git_cli(d, "add -A && " + env + "git -c user.name=P -c user.email=p@x.invalid commit -qm " +
                            shell_quote(msg));
    EXPECT_EQ(r.status, 0) << r.output;
    return head(d);
  }
  std::string head(const fs::path& d) { return trim(git_cli(d, "rev-parse HEAD").output); }
  BundleApplyResult send(const fs::path& from, const fs::path& to) {
    auto bundle = create_bundle(from);
    EXPECT_TRUE(bundle) << bundle.error().message();
    auto r = apply_bundle(to, *bundle);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : BundleApplyResult{};
  }
  // A commit on `d`'s branch whose tree is put together by hand (`git mktree` lines, the
  // innermost tree first), as a crafted peer could send it.
  std::string crafted_commit(const fs::path& d, const std::string& script) {
    auto r = git_cli(d, "version >/dev/null && " + script + " && c=$(git commit-tree $top $parent -m crafted) && "
                        "git update-ref HEAD $c && echo $c");
    EXPECT_EQ(r.status, 0) << r.output;
    return trim(r.output);
  }
  void expect_fsck(const fs::path& d) {
    auto r = git_cli(d, "fsck --strict");
    EXPECT_EQ(r.status, 0) << r.output;
  }
  TempDir dir;
};

TEST_F(SyncFixture, MalformedBundlesAreRefusedWithTheirMessages) {
  write_file(a() / "x.md", "x");
  const std::string id = commit(a(), "one");
  const std::string sig = "# v2 git bundle\n";
  struct Case {
    std::string bytes, message;
  } cases[] = {
      {sig + id + " HEAD\n", "invalid bundle: no header/packfile boundary"},
      {"\xff\xfe\n\nPACK", "invalid bundle header UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"# v3 git bundle\n\nPACK", "invalid bundle signature: # v3 git bundle"},
      {sig + "-" + id + " a comment\n\n", "invalid prerequisite OID '" + id + " a comment': "},
      {sig + "nospace\n\n", "invalid bundle ref line: nospace"},
      {sig + "xyz HEAD\n\n", "invalid ref OID 'xyz': "},
      {sig + "-" + std::string(40, 'a') + "\n\n",
       "bundle prerequisite missing: " + std::string(40, 'a')},
      {sig + id + " HEAD\n\nnot a pack", "packfile "},
  };
  for (const Case& c : cases) {
    auto r = apply_bundle(b(), c.bytes);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().kind, BundleError::Kind::Invalid);
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
  }
  auto empty = apply_bundle(dir.path() / "no-repo-needed", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->new_commits, 0u);

  // A real bundle with no references at all.
  auto bundle = create_bundle(a()).value();
  std::string no_refs = sig + "\n" + bundle.substr(bundle.find("\n\n") + 2);
  auto r = apply_bundle(b(), no_refs);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "bundle has no refs");
}

TEST_F(SyncFixture, EmptyDeviceIsInitialisedAndDeviceLocalFilesNeverArrive) {
  write_file(a() / "work/plan.md", "plan");
  write_file(a() / ".zuzovidodod/config.json", "peer settings");
  write_file(a() / ".zuzovidodod/clients.json", "peer clients");
  commit(a(), "one");
  write_file(a() / "b.md", "b");
  const std::string tip = commit(a(), "two");
  write_file(b() / ".zuzovidodod/config.json", "local settings");

  // CRLF after the signature is accepted; the only reference is a branch.
  std::string bundle = create_bundle(a()).value();
  std::string pack = bundle.substr(bundle.find("\n\n") + 2);
  std::string crlf = "# v2 git bundle\r\n" + tip + " refs/heads/main\n\n" + pack;
  auto r = apply_bundle(b(), crlf);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->messages.empty());
  EXPECT_EQ(r->new_commits, 2u);
  EXPECT_EQ(trim(git_cli(b(), "symbolic-ref HEAD").output), "refs/heads/main");
  EXPECT_EQ(head(b()), tip);
  EXPECT_EQ(read_file(b() / "work/plan.md"), "plan");
  EXPECT_EQ(read_file(b() / ".zuzovidodod/config.json"), "local settings");
  EXPECT_FALSE(fs::exists(b() / ".zuzovidodod/clients.json"));
  EXPECT_NE(git_cli(b(), "rev-parse -q --verify refs/sync/incoming").status, 0);
  expect_fsck(b());

  auto again = send(a(), b());
  EXPECT_EQ(again.new_commits, 0u);
  EXPECT_TRUE(again.resolutions.empty());
  EXPECT_EQ(again.skipped, 0u);
}

// Pages arrive byte for byte, unless something on the receiving side asks for line-end
// conversion: an attributes file in the history, the repository's own, or core.autocrlf.
TEST_F(SyncFixture, LineEndConversionHappensOnlyWhereAttributesOrSettingsAskForIt) {
  struct Case {
    const char* name;
    std::string attributes;  // a `.gitattributes` committed beside the page
    std::string receiver;    // run in the receiving repository before the bundle arrives
    std::string want;
  } cases[] = {
      {"nothing asks", "", "", "a\nb\n"},
      {"committed attributes", "*.md text eol=crlf\n", "", "a\r\nb\r\n"},
      {"the receiver's info/attributes", "", "version >/dev/null && mkdir -p .git/info && printf '*.md text eol=crlf\\n' > .git/info/attributes",
       "a\r\nb\r\n"},
      {"the receiver's core.autocrlf", "", "config core.autocrlf true", "a\r\nb\r\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path from = dir.path() / ("from" + std::to_string(n));
    const fs::path to = dir.path() / ("to" + std::to_string(n++));
    for (const fs::path& d : {from, to}) {
      fs::create_directories(d);
      ASSERT_EQ(git_cli(d, "init -q").status, 0);
    }
    write_file(from / "notes" / "p.md", "a\nb\n");
    if (!c.attributes.empty()) write_file(from / ".gitattributes", c.attributes);
    commit(from, "pages");
    if (!c.receiver.empty()) {
      ASSERT_EQ(git_cli(to, c.receiver).status, 0);
    }
    send(from, to);
    EXPECT_EQ(read_file(to / "notes" / "p.md"), c.want);
    // (With core.autocrlf the git CLI's own status differs on its own terms.)
    if (c.receiver.empty()) {
      EXPECT_EQ(trim(git_cli(to, "status --porcelain").output), "");
    }
    // A later fast-forward that changes the page alone is converted the same way.
    write_file(from / "notes" / "p.md", "a\nb\nc\n");
    commit(from, "more");
    send(from, to);
    std::string more = c.want;
    more.insert(more.size(), more.ends_with("\r\n") ? "c\r\n" : "c\n");
    EXPECT_EQ(read_file(to / "notes" / "p.md"), more);
  }
}

TEST_F(SyncFixture, BundleFromGitCliAppliesAndLocalEditsHoldFastForwardBack) {
  write_file(a() / "one.md", "1");
  write_file(a() / "gone.md", "g");
  commit(a(), "one");
  auto cli = git_cli(a(), "bundle create -q " + (dir.path() / "all.bundle").string() + " --all");
  ASSERT_EQ(cli.status, 0) << cli.output;
  auto first = apply_bundle(b(), read_file(dir.path() / "all.bundle"));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->new_commits, 1u);

  std::string known = head(a());
  write_file(a() / "one.md", "1 changed");
  write_file(a() / "new.md", "from a");
  fs::remove(a() / "gone.md");
  const std::string tip = commit(a(), "two");
  const std::string inc = create_incremental_bundle(a(), known).value();

  // A changed tracked page holds the bundle back.
  write_file(b() / "one.md", "local edit");
  auto held = apply_bundle(b(), inc);
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_EQ(held->skipped, 1u);
  EXPECT_EQ(held->messages,
            std::vector<std::string>{"uncommitted local changes would be overwritten: one.md"});
  EXPECT_EQ(head(b()), known);
  write_file(b() / "one.md", "1");

  // An untracked page where the incoming tree has one (saved inside the batch window) too.
  write_file(b() / "new.md", "unsaved local page");
  write_file(b() / "elsewhere.md", "untracked, not in the way");
  held = apply_bundle(b(), inc);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->messages,
            std::vector<std::string>{"uncommitted local changes would be overwritten: new.md"});
  EXPECT_EQ(read_file(b() / "new.md"), "unsaved local page");

  // The same bytes as incoming do not hold it back; the fast-forward then applies.
  write_file(b() / "new.md", "from a");
  auto ff = apply_bundle(b(), inc);
  ASSERT_TRUE(ff);
  EXPECT_TRUE(ff->messages.empty()) << ff->messages.front();
  EXPECT_EQ(ff->new_commits, 1u);
  EXPECT_EQ(head(b()), tip);
  EXPECT_EQ(read_file(b() / "one.md"), "1 changed");
  EXPECT_FALSE(fs::exists(b() / "gone.md"));
  EXPECT_EQ(read_file(b() / "elsewhere.md"), "untracked, not in the way");
  EXPECT_EQ(trim(git_cli(b(), "status --porcelain --untracked-files=no").output), "");
  expect_fsck(b());
}

TEST_F(SyncFixture, DivergedHistoriesMergeByNewestEdit) {
  write_file(a() / "local-wins.md", bundle_apply_page("L", "2025-03-01T10:00:00Z", "base"));
  write_file(a() / "tie.md", bundle_apply_page("T", "2025-03-01T10:00:00Z", "base"));
  write_file(a() / "deleted.md", bundle_apply_page("D", "2025-03-01T10:00:00Z", "base"));
  write_file(a() / "notes.txt", "base");
  write_file(a() / "tabbed.md", bundle_apply_page("\"x\"", "2025-03-01T10:00:00Z", "base"));
  write_file(a() / "both.md", "shared\n");
  commit(a(), "base", "2025-03-01T10:00:00Z");
  send(a(), b());
  const std::string base = head(b());

  // Device A (incoming for B). B's deletion counts with B's commit time (13:00), which the
  // incoming edit of 14:00 beats.
  write_file(a() / "local-wins.md", bundle_apply_page("L incoming", "2025-03-02T10:00:00Z", "a"));
  write_file(a() / "tie.md", bundle_apply_page("T incoming", "2025-03-02T10:00:00.5Z", "a"));
  write_file(a() / "deleted.md", bundle_apply_page("D incoming", "2025-03-02T14:00:00Z", "a"));
  write_file(a() / "notes.txt", "a");
  write_file(a() / "tabbed.md",
             bundle_apply_page("\"Tab\\there\\nline\"", "2025-03-03T10:00:00Z", "a"));
  write_file(a() / "from-a.md", "only a\n");
  commit(a(), "a edits", "2025-03-02T12:00:00Z");
  // Device B (local).
  write_file(b() / "local-wins.md", bundle_apply_page("L local", "2025-03-02T10:00:01Z", "b"));
  write_file(b() / "tie.md", bundle_apply_page("T local", "2025-03-02T10:00:00.500Z", "b"));
  fs::remove(b() / "deleted.md");
  write_file(b() / "notes.txt", "b");
  write_file(b() / "tabbed.md", bundle_apply_page("\"B\"", "2025-03-02T10:00:00Z", "b"));
  write_file(b() / "from-b.md", "only b\n");
  const std::string local_tip = commit(b(), "b edits", "2025-03-02T13:00:00Z");
  const std::string incoming_tip = head(a());

  auto r = send(a(), b());
  ASSERT_TRUE(r.messages.empty());
  std::vector<MergeResolution> expected = {
      {"deleted.md", "D incoming", "2025-03-02T14:00:00+00:00", "", true},
      {"local-wins.md", "L local", "2025-03-02T10:00:01+00:00", "2025-03-02T10:00:00+00:00", false},
      {"notes.txt", "notes.txt", "", "", false},
      {"tabbed.md", "Tab\there\nline", "2025-03-03T10:00:00+00:00", "2025-03-02T10:00:00+00:00", true},
      {"tie.md", "T incoming", "2025-03-02T10:00:00.500+00:00", "2025-03-02T10:00:00.500+00:00", true},
  };
  EXPECT_EQ(r.resolutions, expected);
  EXPECT_EQ(r.new_commits, 2u);  // A's commit and the merge

  EXPECT_EQ(read_file(b() / "local-wins.md"),
            bundle_apply_page("L local", "2025-03-02T10:00:01Z", "b"));
  EXPECT_EQ(read_file(b() / "tie.md"),
            bundle_apply_page("T incoming", "2025-03-02T10:00:00.5Z", "a"));
  EXPECT_EQ(read_file(b() / "deleted.md"),
            bundle_apply_page("D incoming", "2025-03-02T14:00:00Z", "a"));
  EXPECT_EQ(read_file(b() / "notes.txt"), "b");  // the later local commit wins
  EXPECT_EQ(read_file(b() / "from-a.md"), "only a\n");
  EXPECT_EQ(read_file(b() / "from-b.md"), "only b\n");

  const std::string msg = git_cli(b(), "cat-file commit HEAD").output;
  EXPECT_NE(msg.find("parent " + local_tip + "\nparent " + incoming_tip + "\n"), std::string::npos);
  EXPECT_NE(msg.find("author Sorvel <vault@sorvel.invalid>"), std::string::npos);
  const std::string body = msg.substr(msg.find("\n\n") + 2);
  EXPECT_EQ(body, merge_commit_message(expected));
  EXPECT_TRUE(body.starts_with("Merge sync: 5 pages resolved by newest edit\n\nSorvel-Resolved:\t"
                               "incoming\t2025-03-02T14:00:00+00:00\t\tdeleted.md\tD incoming\n"));
  EXPECT_NE(body.find("\ttabbed.md\tTab here line\n"), std::string::npos);
  expect_fsck(b());

  auto trailers = parse_resolution_trailers(body);
  ASSERT_EQ(trailers.size(), 5u);
  EXPECT_EQ(trailers[3].title, "Tab here line");
  EXPECT_EQ(trailers[3].path, "tabbed.md");
  EXPECT_TRUE(trailers[3].incoming_kept);
  EXPECT_FALSE(trailers[1].incoming_kept);

  // The merge reaches A by fast-forward: A's side was parent 2, so the "local" win is A's loss.
  auto back = send(b(), a());
  ASSERT_TRUE(back.messages.empty());
  ASSERT_EQ(back.resolutions.size(), 5u);
  EXPECT_EQ(head(a()), head(b()));
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(back.resolutions[i].mine_lost, !expected[i].mine_lost) << i;

  // A device whose old head is the merge base sees both parents descend: nobody lost.
  git::Ptr<git_repository> repo;
  ASSERT_EQ(git::open_repository(repo, a()), 0);
  git_oid base_id, tip_id;
  git_oid_fromstr(&base_id, base.c_str());
  git_oid_fromstr(&tip_id, head(a()).c_str());
  auto c = collect_incoming_resolutions(repo.get(), base_id, tip_id);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->size(), 5u);
  for (const auto& res : *c) EXPECT_FALSE(res.mine_lost);
  // descends_from agrees with git merge-base --is-ancestor.
  git_oid local_id;
  git_oid_fromstr(&local_id, local_tip.c_str());
  EXPECT_TRUE(descends_from(repo.get(), tip_id, local_id).value());
  EXPECT_FALSE(descends_from(repo.get(), local_id, tip_id).value());
  EXPECT_EQ(git_cli(a(), "merge-base --is-ancestor " + local_tip + " HEAD").status, 0);
}

// B's edit is merged on A (kept) and on C (replaced by C's newer one), and B fast-forwards to
// A's merge first. When C's merges arrive, B's own commit lies behind B's old head, so neither
// parent of C's merge descends from it: B's side is the parent that holds B's version.
TEST_F(SyncFixture, AnEditLostInAMergeOfACommitBehindTheOldHeadIsNamedLost) {
  const fs::path c = dir.path() / "c";
  fs::create_directories(c);
  ASSERT_EQ(git_cli(c, "init -q").status, 0);
  write_file(a() / "plan.md", bundle_apply_page("Plan", "2025-03-01T10:00:00Z", "base"));
  commit(a(), "base");
  send(a(), b());
  send(a(), c);
  write_file(a() / "plan.md", bundle_apply_page("Plan", "2025-03-02T10:00:00Z", "a"));
  commit(a(), "a edits");
  write_file(b() / "plan.md", bundle_apply_page("Plan", "2025-03-03T10:00:00Z", "b"));
  commit(b(), "b edits");
  write_file(c / "plan.md", bundle_apply_page("Plan", "2025-03-04T10:00:00Z", "c"));
  commit(c, "c edits");

  auto bundle_of_b = create_bundle(b());
  ASSERT_TRUE(bundle_of_b) << bundle_of_b.error().message();
  for (const fs::path& d : {a(), c}) {
    auto merged = apply_bundle(d, *bundle_of_b);
    ASSERT_TRUE(merged) << merged.error().message();
    ASSERT_EQ(merged->resolutions.size(), 1u);
  }
  auto to_b = send(a(), b());  // A's merge kept B's edit, and reaches B by fast-forward
  ASSERT_EQ(to_b.resolutions.size(), 1u);
  EXPECT_FALSE(to_b.resolutions[0].mine_lost);
  EXPECT_TRUE(send(a(), c).resolutions.empty());  // C's version against B's: nothing to choose

  auto from_c = send(c, b());
  EXPECT_EQ(head(b()), head(c));
  ASSERT_EQ(from_c.resolutions.size(), 1u);
  EXPECT_EQ(from_c.resolutions[0].kept_updated_at, "2025-03-04T10:00:00+00:00");
  EXPECT_TRUE(from_c.resolutions[0].mine_lost);
  EXPECT_EQ(read_file(b() / "plan.md"), bundle_apply_page("Plan", "2025-03-04T10:00:00Z", "c"));
  expect_fsck(b());
}

TEST_F(SyncFixture, NoConflictMergeKeepsBothHistories) {
  write_file(a() / "x.md", "x");
  commit(a(), "base");
  send(a(), b());
  write_file(a() / "a.md", "a");
  commit(a(), "a");
  write_file(b() / "b.md", "b");
  commit(b(), "b");
  auto r = send(a(), b());
  EXPECT_TRUE(r.resolutions.empty());
  EXPECT_EQ(trim(git_cli(b(), "log -1 --format=%B").output),
            "Merge sync: both histories kept, no page had to be chosen");
  EXPECT_EQ(git_cli(b(), "cat-file commit HEAD").output.substr(
                git_cli(b(), "cat-file commit HEAD").output.find("\n\n") + 2),
            "Merge sync: both histories kept, no page had to be chosen\n\n");
  EXPECT_TRUE(fs::exists(b() / "a.md") && fs::exists(b() / "b.md"));
  expect_fsck(b());
}


// A peer's tree may hold the other device-local folders and links; none of them reaches this
// device's working tree as what it was.
TEST_F(SyncFixture, DeviceLocalFoldersStayOutAndLinksArriveAsPlainFiles) {
  write_file(a() / "page.md", "p");
  write_file(a() / ".inbox/drop.md", "would be imported as a page");
  write_file(a() / ".git.old/HEAD", "would be taken for an interrupted reset");
  fs::create_symlink("/etc/passwd", a() / "passwd.md");
  fs::create_symlink(".zuzovidodod", a() / "internals");
  commit(a(), "peer");
  write_file(b() / ".zuzovidodod/vault.key", "local key");

  auto r = send(a(), b());
  ASSERT_TRUE(r.messages.empty());
  EXPECT_EQ(read_file(b() / "page.md"), "p");
  EXPECT_FALSE(fs::exists(b() / ".inbox"));
  EXPECT_FALSE(fs::exists(b() / ".git.old"));
  for (const char* link : {"passwd.md", "internals"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(b() / link))) << link;
  }
  EXPECT_EQ(read_file(b() / "passwd.md"), "/etc/passwd");
  EXPECT_EQ(read_file(b() / "internals"), ".zuzovidodod");
  // The tree itself is unchanged: the entries are still links for every reader, and the
  // plain files count as no local change.
  EXPECT_NE(git_cli(b(), "ls-tree HEAD internals").output.find("120000 blob"), std::string::npos);
  git::Ptr<git_repository> repo;
  ASSERT_EQ(git::open_repository(repo, b()), 0);
  EXPECT_EQ(locally_changed_paths(repo.get()).value(), std::vector<std::string>{});
  EXPECT_EQ(read_file(b() / ".zuzovidodod/vault.key"), "local key");
}

// Every kind of change to a tracked page holds a bundle back, also right after the index's stat
// data were refreshed (the check then trusts them for unchanged pages only).
TEST_F(SyncFixture, EveryKindOfLocalChangeHoldsTheBundleBack) {
  write_file(a() / "one.md", "1");
  write_file(a() / "two.md", "2");
  commit(a(), "base");
  send(a(), b());
  const std::string known = head(b());
  write_file(a() / "one.md", "1 changed");
  commit(a(), "peer");
  const std::string inc = create_incremental_bundle(a(), known).value();
  struct Case {
    const char* name;
    std::string change;  // run in B's working tree
  } cases[] = {
      {"an edit of the same size", "printf 3 > two.md"},
      {"a deletion", "rm two.md"},
      {"the executable bit", "chmod +x two.md"},
      {"a folder in its place", "rm two.md && mkdir two.md && printf x > two.md/x"},
      {"a change staged only", "printf 3 > two.md && git add two.md && printf 2 > two.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(git_cli(b(), "update-index -q --refresh; git status -s >/dev/null").status, 0);
    ASSERT_EQ(git_cli(b(), "version >/dev/null && " + c.change).status, 0);
    auto held = apply_bundle(b(), inc);
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_EQ(held->messages, std::vector<std::string>{"uncommitted local changes would be overwritten: two.md"});
    EXPECT_EQ(head(b()), known);
    ASSERT_EQ(git_cli(b(), "version >/dev/null && rm -rf two.md && git reset -q --hard").status, 0);
  }
  auto applied = apply_bundle(b(), inc);
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_TRUE(applied->messages.empty());
  EXPECT_EQ(read_file(b() / "one.md"), "1 changed");
}

// Untracked and ignored local files in the way of the incoming tree hold it back in both
// directions: a local folder where a file comes, and a local file where a folder comes.
TEST_F(SyncFixture, LocalFoldersAndFilesInTheWayOfTheIncomingTreeHoldItBack) {
  write_file(a() / "base.md", "base");
  write_file(a() / ".gitignore", "scratch/\n");
  commit(a(), "base");
  send(a(), b());
  const std::string known = head(b());
  write_file(a() / "drafts", "incoming file");
  write_file(a() / "plans/x.md", "incoming folder");
  write_file(a() / "scratch", "incoming file over an ignored folder");
  commit(a(), "peer");
  write_file(b() / "drafts/mine.md", "unsaved local page");
  write_file(b() / "plans", "local file");
  write_file(b() / "scratch/notes.txt", "ignored, still mine");

  auto held = send(a(), b());
  EXPECT_EQ(held.skipped, 1u);
  ASSERT_EQ(held.messages.size(), 1u);
  const std::string& m = held.messages[0];
  EXPECT_TRUE(m.starts_with("uncommitted local changes would be overwritten: ")) << m;
  for (const char* p : {"drafts/mine.md", "plans", "scratch/notes.txt"})
    EXPECT_NE(m.find(p), std::string::npos) << p << " in " << m;
  EXPECT_EQ(head(b()), known);
  EXPECT_EQ(read_file(b() / "drafts/mine.md"), "unsaved local page");
  EXPECT_EQ(read_file(b() / "plans"), "local file");
  EXPECT_EQ(read_file(b() / "scratch/notes.txt"), "ignored, still mine");

  // An empty device is held back the same way before its branch is made.
  fs::path c = dir.path() / "c";
  fs::create_directories(c);
  ASSERT_EQ(git_cli(c, "init -q").status, 0);
  write_file(c / "drafts/mine.md", "local");
  auto first = send(a(), c);
  EXPECT_EQ(first.messages,
            std::vector<std::string>{"uncommitted local changes would be overwritten: drafts/mine.md"});
  EXPECT_NE(git_cli(c, "rev-parse -q --verify refs/heads/main").status, 0);
}

// A checkout that fails (here on a tree entry named ".", which no checkout writes) leaves
// the branch where it was, so no later commit takes the old tree for a revert.
TEST_F(SyncFixture, FailedCheckoutPutsTheBranchBack) {
  write_file(a() / "base.md", "base");
  commit(a(), "base");
  send(a(), b());
  const std::string known = head(b());
  const std::string dot_tree =
      "b=$(printf 'planted' | git hash-object -w --stdin) && "
      "i=$(printf '100644 blob %s\\tvault.key\\n' $b | git mktree) && "
      "z=$(printf '040000 tree %s\\t.zuzovidodod\\n' $i | git mktree) && "
      "top=$(printf '040000 tree %s\\t.\\n100644 blob %s\\tbase.md\\n' $z "
      "$(git rev-parse HEAD:base.md) | git mktree)";
  crafted_commit(a(), dot_tree + " && parent='-p HEAD'");

  auto bundle = create_bundle(a());
  ASSERT_TRUE(bundle) << bundle.error().message();
  auto ff = apply_bundle(b(), *bundle);
  ASSERT_FALSE(ff);
  EXPECT_EQ(head(b()), known);
  EXPECT_EQ(trim(git_cli(b(), "status --porcelain --untracked-files=no").output), "");

  write_file(b() / "local.md", "local");
  commit(b(), "diverge");
  const std::string local_tip = head(b());
  auto merge = apply_bundle(b(), *bundle);
  ASSERT_FALSE(merge);
  EXPECT_EQ(head(b()), local_tip);

  fs::path c = dir.path() / "c";
  fs::create_directories(c);
  ASSERT_EQ(git_cli(c, "init -q").status, 0);
  auto init = apply_bundle(c, *bundle);
  ASSERT_FALSE(init);
  EXPECT_NE(git_cli(c, "rev-parse -q --verify refs/heads/main").status, 0);
  EXPECT_FALSE(fs::exists(c / ".zuzovidodod"));
}

// A page write and the bundle's check-then-checkout never interleave.
TEST_F(SyncFixture, ApplicationWaitsWhileAPageIsBeingWritten) {
  write_file(a() / "one.md", "1");
  commit(a(), "one");
  send(a(), b());
  const std::string known = head(b());
  write_file(a() / "one.md", "2");
  const std::string tip = commit(a(), "two");
  const std::string inc = create_incremental_bundle(a(), known).value();

  std::unique_lock writing(working_tree_mutex());
  std::thread apply([&] { EXPECT_TRUE(apply_bundle(b(), inc)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(head(b()), known) << "the bundle moved HEAD while a page write was under way";
  writing.unlock();
  apply.join();
  EXPECT_EQ(head(b()), tip);
}

// B's history was reset (a new root commit with its pages as they were); A's moved on from the
// commit both last synced to. The merge starts from that commit's pages: a page only one side
// changed or deleted is no conflict, and both histories stay.
TEST_F(SyncFixture, AResetHistoryIsMergedFromTheLastSyncedPages) {
  write_file(a() / "kept.md", "kept\n");
  write_file(a() / "gone.md", "to be deleted on A\n");
  write_file(a() / "edited.md", "first\n");
  const std::string synced = commit(a(), "both had this");
  send(a(), b());
  fs::remove(a() / "gone.md");
  write_file(a() / "new-on-a.md", "from A\n");
  const std::string a_tip = commit(a(), "A goes on", "2025-02-01T00:00:00Z");
  ASSERT_EQ(git_cli(b(), "checkout -q --orphan fresh && git branch -D -q master main 2>/dev/null; true").status, 0);
  write_file(b() / "edited.md", "edited after the reset\n");
  const std::string reset = commit(b(), "Version history reset", "2025-03-01T00:00:00Z");

  auto bundle = create_bundle(a());
  ASSERT_TRUE(bundle) << bundle.error().message();
  for (const std::optional<std::string>& base : {std::optional<std::string>{}, std::optional(synced)}) {
    SCOPED_TRACE(base ? "from the synced commit" : "from no page");
    ASSERT_EQ(git_cli(b(), "reset -q --hard " + reset).status, 0);
    auto r = apply_bundle(b(), *bundle, ApplyOptions{base});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->messages.empty());
    EXPECT_EQ(read_file(b() / "edited.md"), "edited after the reset\n");
    EXPECT_EQ(read_file(b() / "new-on-a.md"), "from A\n");
    EXPECT_EQ(trim(git_cli(b(), "rev-parse HEAD^1 HEAD^2").output), reset + "\n" + a_tip);
    // Without the synced pages every page both hold differently is a conflict (the newer commit
    // wins it here), and a page A deleted comes back; with them neither.
    EXPECT_EQ(fs::exists(b() / "gone.md"), !base);
    EXPECT_EQ(r->resolutions.size(), base ? 0u : 1u);
    expect_fsck(b());
  }
}

}  // namespace
}  // namespace sorvel::core
