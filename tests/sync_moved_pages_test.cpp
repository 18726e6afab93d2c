// A page moved or deleted on one device and edited on another, synced through the local stand-in
// of the hosted sync service: whichever version is newer stays, once, at the path where it lies,
// every device ends with the same files, and every merge notice tells its device the truth about
// whether its own version was the one replaced. The commits carry set times, so that the order of
// the edits does not hang on the clock.

#include <gtest/gtest.h>

#include <map>

#include "app/sync/v2/test_device.h"
#include "core/sync/git_test_util.h"
#include "core/util/time.h"
#include "tests/fakes/sync_service.h"
#include "tests/sync_copies.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using testing::SyncDevice;
using testing::SyncServiceStandIn;

constexpr std::int64_t kStart = 1714550400;  // 2024-05-01T08:00:00Z

std::string at(std::int64_t secs) { return core::format_rfc3339(core::UtcTime{secs, 0}, core::UtcOffset::Z); }

std::string page(std::string_view id, std::string_view body, std::int64_t updated) {
  return testing::page_text(id, "Page " + std::string(id), body, "", at(updated));
}

// Commits every change of the vault with `secs` as author and committer time.
void commit_at(SyncDevice& d, std::int64_t secs) {
  const std::string date = "@" + std::to_string(secs) + " +0000";
  auto r = testing::git_cli(d.root(), "add -A && GIT_AUTHOR_DATE='" + date + "' GIT_COMMITTER_DATE='" + date +
                                          "' git commit -q -m edit");
  ASSERT_EQ(r.status, 0) << r.output;
}

void push(SyncDevice& d) {
  auto r = d.engine()->push();
  EXPECT_TRUE(r) << d.device_id << ": " << r.error().message();
}
void pull(SyncDevice& d) {
  auto r = d.engine()->pull();
  EXPECT_TRUE(r) << d.device_id << ": " << r.error().message();
}

class SyncMovedPages : public ::testing::Test {
 protected:
  void start_service() {
    SORVEL_START_SYNC_SERVICE(service, testing::kTestAccount, testing::kTestVaultId, testing::kTestGroupId);
  }

  // Devices of a fresh account; the first fills it with the page "p" at synced/p.md and two others.
  std::vector<std::unique_ptr<SyncDevice>> devices(std::size_t n) {
    std::vector<std::unique_ptr<SyncDevice>> out;
    for (std::size_t i = 0; i < n; ++i) {
      auto d = std::make_unique<SyncDevice>("device-" + std::string(1, static_cast<char>('a' + i)));
      d->join(service->url());
      if (i == 0) {
        d->dir.write("synced/p.md", page("p", "first words of p\n", kStart - 100));
        d->dir.write("synced/other.md", page("other", "other words\n", kStart - 100));
        d->dir.write("general/start.md", page("start", "start\n", kStart - 100));
        commit_at(*d, kStart - 100);
        push(*d);
      } else {
        d->first_pull();
      }
      out.push_back(std::move(d));
    }
    return out;
  }

  // Every device holds the files of the first and so does the service's copy; the page "p" lies
  // in them once, at `p_at` with `p_text` (nowhere when `p_at` is empty); every repository is whole.
  void expect_p_once_everywhere(const std::vector<SyncDevice*>& all, const std::string& p_at,
                                const std::string& p_text) {
    const testing::VaultFiles expected = testing::vault_files(all.front()->root());
    std::vector<std::string> holding_p;
    for (const auto& [path, bytes] : expected)
      if (bytes.starts_with("---\nid: p\n")) holding_p.push_back(path);
    if (p_at.empty()) {
      EXPECT_TRUE(holding_p.empty()) << holding_p.front();
    } else {
      ASSERT_EQ(holding_p, std::vector<std::string>{p_at});
      EXPECT_NE(expected.at(p_at).find(p_text), std::string::npos) << expected.at(p_at);
    }
    for (SyncDevice* d : all) {
      EXPECT_EQ(testing::differing_paths(testing::vault_files(d->root()), expected), "") << d->device_id;
      EXPECT_EQ(d->head(), all.front()->head()) << d->device_id;
      auto fsck = testing::git_cli(d->root(), "fsck --no-progress");
      EXPECT_EQ(fsck.status, 0) << d->device_id << ": " << fsck.output;
    }
    testing::TempDir scratch;
    EXPECT_EQ(testing::differing_paths(testing::service_files(*service, testing::filled_key(1), scratch.path()),
                                       expected),
              "")
        << "the service's copy";
  }

  // Each notice about the page "p" on `d` says that its version lost exactly when it did.
  static void expect_true_notices(SyncDevice& d, bool lost, const std::string& p_at, bool expect_one) {
    int about_p = 0;
    for (const core::MergeNotice& n : d.state().merge_notices) {
      if (n.title != "Page p") continue;
      ++about_p;
      EXPECT_EQ(n.mine_lost, lost) << d.device_id << ": " << n.path;
      if (!p_at.empty()) {
        EXPECT_EQ(n.path, p_at) << d.device_id;
      }
    }
    if (expect_one) {
      EXPECT_EQ(about_p, 1) << d.device_id;
    }
  }

  std::unique_ptr<SyncServiceStandIn> service;
};

// A (the mover) moves or deletes p while B edits it; A may commit another page after both. Rows
// with the change older than the edit keep B's edit at p's first path; rows with it newer keep it.
TEST_F(SyncMovedPages, TheNewerVersionStaysOnceWhoeverMerges) {
  enum class Change { Move, Delete };
  struct Row {
    Change change;
    bool later_commit;  // A commits another page after B's edit
    bool mover_merges;  // B pushes first, so A's push merges; else B's does
    bool change_newer;  // A's change comes after B's edit
  };
  std::vector<Row> rows;
  for (Change change : {Change::Move, Change::Delete})
    for (bool later : {false, true})
      for (bool mover_merges : {false, true}) rows.push_back({change, later, mover_merges, false});
  for (Change change : {Change::Move, Change::Delete})
    for (bool mover_merges : {false, true}) rows.push_back({change, true, mover_merges, true});

  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.change == Change::Move ? "move" : "delete") +
                 (row.later_commit ? ", a later commit on another page" : "") +
                 (row.mover_merges ? ", the mover merges" : ", the editor merges") +
                 (row.change_newer ? ", the change is newer" : ""));
    start_service();
    auto all = devices(2);
    SyncDevice& a = *all[0];
    SyncDevice& b = *all[1];
    const std::int64_t change_time = row.change_newer ? kStart + 1 : kStart;
    const std::int64_t edit_time = row.change_newer ? kStart : kStart + 1;
    auto change = [&] {
      fs::remove(a.root() / "synced/p.md");
      if (row.change == Change::Move) a.dir.write("moved/p.md", page("p", "first words of p\n", change_time));
      commit_at(a, change_time);
    };
    auto edit = [&] {
      b.dir.write("synced/p.md", page("p", "later words of B\n", edit_time));
      commit_at(b, edit_time);
    };
    if (row.change_newer) {
      edit();
      change();
    } else {
      change();
      edit();
    }
    if (row.later_commit) {
      a.dir.write("synced/other.md", page("other", "A's later words\n", kStart + 2));
      commit_at(a, kStart + 2);
    }
    SyncDevice& first = row.mover_merges ? b : a;
    SyncDevice& second = row.mover_merges ? a : b;
    push(first);
    push(second);
    pull(first);

    std::string p_at = "synced/p.md", p_text = "later words of B";
    if (row.change_newer) {
      p_at = row.change == Change::Move ? "moved/p.md" : "";
      p_text = "first words of p";
    }
    expect_p_once_everywhere({&a, &b}, p_at, p_text);
    expect_true_notices(a, !row.change_newer, p_at, true);
    expect_true_notices(b, row.change_newer, p_at, true);
    if (::testing::Test::HasFailure()) break;
  }
}

// C moves p, D edits it later, C then deletes another page; A and B send edits of their own; the
// pushes go D, B, A, C. D's edit stays at p's first path and only C is told its version lost.
TEST_F(SyncMovedPages, FourDevicesKeepTheLaterEditOfAMovedPage) {
  start_service();
  auto all = devices(4);
  SyncDevice& a = *all[0];
  SyncDevice& b = *all[1];
  SyncDevice& c = *all[2];
  SyncDevice& d = *all[3];
  fs::remove(c.root() / "synced/p.md");
  c.dir.write("moved/p.md", page("p", "first words of p\n", kStart));
  commit_at(c, kStart);
  d.dir.write("synced/p.md", page("p", "later words of D\n", kStart + 1));
  commit_at(d, kStart + 1);
  fs::remove(c.root() / "synced/other.md");
  commit_at(c, kStart + 2);
  a.dir.write("general/a.md", page("a", "from A\n", kStart + 3));
  commit_at(a, kStart + 3);
  b.dir.write("general/b.md", page("b", "from B\n", kStart + 3));
  commit_at(b, kStart + 3);
  for (SyncDevice* x : {&d, &b, &a, &c}) push(*x);
  for (SyncDevice* x : {&d, &b, &a}) pull(*x);

  expect_p_once_everywhere({&a, &b, &c, &d}, "synced/p.md", "later words of D");
  const testing::VaultFiles files = testing::vault_files(a.root());
  EXPECT_FALSE(files.contains("synced/other.md"));
  EXPECT_TRUE(files.contains("general/a.md"));
  EXPECT_TRUE(files.contains("general/b.md"));
  expect_true_notices(c, true, "synced/p.md", true);
  for (SyncDevice* x : {&a, &b, &d}) expect_true_notices(*x, false, "synced/p.md", false);
}

}  // namespace
}  // namespace sorvel
