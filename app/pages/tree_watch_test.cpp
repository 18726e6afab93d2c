/*
 * Makes real file changes in temporary vaults and compares the paths that PageTreeWatch names at
 * the next ask. No test sleeps before asking: inotify queues an event before the call that caused
 * it returns, so an ask right after a change has to name it. The tests go from single changes to
 * several cursors on one short log, then to the cases that must be answered with "everything", and
 * last to asks from several threads at once.
 */
#include "app/pages/tree_watch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <latch>
#include <limits>
#include <thread>
#include <string>
#include <vector>

#include "app/pages/test_vault.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using NamedPaths = std::vector<std::string>;

// A small vault with a folder below a folder, a hidden folder and an attachment folder, and a
// folder outside it to move things from and to.
struct Tree {
  // Two separate roots, so a rename from one to the other really leaves or enters the watched
  // tree.
  testing::TempVault vault, outside;
  Tree() {
    for (const char* rel : {"top.md", "a/one.md", "a/b/two.md", "c/three.md", ".hidden/h.md",
                            "_media/x.png"})
      vault.write(rel, "text");
    outside.write("sub/x.md", "outside");
  }
  fs::path at(const std::string& rel) const { return vault.root() / rel; }
  // The write and the close each raise an event for the same path; the watch names it once.
  void append(const std::string& rel) const {
    std::ofstream(at(rel), std::ios::app) << "more";
  }
};

// `kept` bounds the log of changes. `instance` and `watches` play a machine that has run out of
// inotify instances or watches; by default neither is limited.
PageTreeWatch::Options options(std::size_t kept, bool instance = true,
                              std::size_t watches = std::numeric_limits<std::size_t>::max()) {
  PageTreeWatch::Options o;
  o.kept = kept;
  o.limits.instance = instance;
  o.limits.watches = watches;
  return o;
}

// What the next ask after `cursor` names; the cursor moves on.
NamedPaths next_paths(PageTreeWatch& watch, PageTreeWatch::Cursor& cursor) {
  auto changes = watch.changes_since(cursor);
  cursor = changes.cursor;
  // A marker that is no path in these trees, so one comparison covers both kinds of answer.
  if (changes.everything) return {"<everything>"};
  return changes.paths;
}

TEST(PageTreeWatch, EachChangeIsNamedAtTheNextAsk) {
  struct Case {
    const char* name;
    std::function<void(Tree&)> change;
    NamedPaths named;
    // A change after that one: shows what the first left watched.
    std::function<void(Tree&)> then = nullptr;
    // Looked at only when `then` is set.
    NamedPaths then_named = {};
  };
  // The names expected are sorted by bytes and none lies below another, as the watch gives them: a
  // new "d/e/k.md" is told as "d" alone.
  const std::vector<Case> cases = {
      {"nothing", [](Tree&) {}, {}},
      {"written in place", [](Tree& t) { t.append("a/one.md"); }, {"a/one.md"}},
      {"replaced by rename",
       [](Tree& t) {
         // The temporary name is expected too, although it is gone by the time of the ask: its
         // events were queued while it existed.
         t.vault.write("a/one.md.tmp", "new");
         fs::rename(t.at("a/one.md.tmp"), t.at("a/one.md"));
       },
       {"a/one.md", "a/one.md.tmp"}},
      {"created", [](Tree& t) { t.vault.write("c/new.md", "x"); }, {"c/new.md"}},
      {"deleted", [](Tree& t) { fs::remove(t.at("c/three.md")); }, {"c/three.md"}},
      {"modes changed", [](Tree& t) { fs::permissions(t.at("top.md"), fs::perms::owner_read); },
       {"top.md"}},
      {"renamed in its folder", [](Tree& t) { fs::rename(t.at("c/three.md"), t.at("c/four.md")); },
       {"c/four.md", "c/three.md"}},
      {"renamed across folders",
       [](Tree& t) { fs::rename(t.at("c/three.md"), t.at("a/b/three.md")); },
       {"a/b/three.md", "c/three.md"}},
      {"a folder made and a file in it at once", [](Tree& t) { t.vault.write("d/e/k.md", "x"); },
       {"d"}, [](Tree& t) { t.append("d/e/k.md"); }, {"d/e/k.md"}},
      {"a folder moved in",
       [](Tree& t) { fs::rename(t.outside.root() / "sub", t.at("m")); }, {"m"},
       [](Tree& t) { t.vault.write("m/y.md", "x"); }, {"m/y.md"}},
      {"a folder moved out",
       [](Tree& t) { fs::rename(t.at("a/b"), t.outside.root() / "b"); }, {"a/b"},
       [](Tree& t) { t.outside.write("b/two.md", "changed outside"); }, {}},
      {"a folder renamed", [](Tree& t) { fs::rename(t.at("a"), t.at("z")); }, {"a", "z"},
       [](Tree& t) { t.append("z/b/two.md"); }, {"z/b/two.md"}},
      {"a folder removed", [](Tree& t) { fs::remove_all(t.at("a/b")); }, {"a/b"},
       [](Tree& t) { t.vault.write("a/b/again.md", "x"); }, {"a/b"}},
      {"a link to a folder outside",
       [](Tree& t) { fs::create_directory_symlink(t.outside.root() / "sub", t.at("l")); }, {"l"},
       [](Tree& t) { t.outside.write("sub/x.md", "changed outside"); }, {}},
      {"in a hidden folder and the attachments",
       [](Tree& t) {
         // Neither folder is entered when the watches are set, so nothing made below them raises
         // an event.
         t.vault.write(".hidden/h.md", "changed");
         t.vault.write(".hidden/deeper/n.md", "new");
         t.vault.write("_media/y.png", "new");
       },
       {}},
      {"a hidden folder made visible", [](Tree& t) { fs::rename(t.at(".hidden"), t.at("shown")); },
       {".hidden", "shown"}, [](Tree& t) { t.append("shown/h.md"); }, {"shown/h.md"}},
      {"several at once",
       [](Tree& t) {
         // Two writes to one file give one name, and "a/b/f" stands for the g.md made in it.
         t.append("c/three.md");
         t.append("c/three.md");
         t.vault.write("a/b/new.md", "x");
         t.vault.write("a/b/f/g.md", "x");
       },
       {"a/b/f", "a/b/new.md", "c/three.md"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    PageTreeWatch watch(tree.vault.root());
    ASSERT_TRUE(watch.watching());
    // Its watch number is 0, while the real ones start at 1, so it fits no watch.
    PageTreeWatch::Cursor cursor;
    EXPECT_EQ(next_paths(watch, cursor), NamedPaths{"<everything>"});  // a first ask knows nothing
    // Setting up only opens and reads folders, which the mask leaves out, so it queues no change
    // of its own.
    EXPECT_EQ(next_paths(watch, cursor), NamedPaths{});
    c.change(tree);
    EXPECT_EQ(next_paths(watch, cursor), c.named);
    EXPECT_EQ(next_paths(watch, cursor), NamedPaths{});
    // Shows whether the watches followed the first change: a folder that came in must report what
    // happens in it, and one that left must be silent even though its files still change
    // elsewhere.
    if (c.then) {
      c.then(tree);
      EXPECT_EQ(next_paths(watch, cursor), c.then_named);
    }
  }
}

TEST(PageTreeWatch, CursorsAreToldWhatHappenedSinceEach) {
  Tree tree;
  // Only three changed paths are kept, few enough for a cursor to fall behind below.
  PageTreeWatch watch(tree.vault.root(), options(3));
  PageTreeWatch::Cursor early, late, other;
  next_paths(watch, early);
  next_paths(watch, late);
  tree.append("top.md");
  EXPECT_EQ(next_paths(watch, late), NamedPaths{"top.md"});
  tree.append("c/three.md");
  EXPECT_EQ(next_paths(watch, late), NamedPaths{"c/three.md"});
  // The asks made with `late` took nothing from `early`: both changes are still in the log, and
  // they come sorted, not in the order they happened.
  EXPECT_EQ(next_paths(watch, early), (NamedPaths{"c/three.md", "top.md"}));
  EXPECT_EQ(next_paths(watch, late), NamedPaths{});

  // A cursor of another watch, or older than the changes kept, is told everything.
  PageTreeWatch second(tree.vault.root());
  next_paths(second, other);
  EXPECT_EQ(next_paths(watch, other), NamedPaths{"<everything>"});
  // Set-up left the count at 2, and the two changes above were logged as 3 and 4, where `early`
  // now stands. These four become 5 to 8; with three kept, 3, 4 and 5 are dropped. A cursor at 4
  // has then missed 5 and must be told everything.
  for (const char* rel : {"top.md", "a/one.md", "a/b/two.md", "c/three.md"}) {
    tree.append(rel);
    next_paths(watch, late);
  }
  EXPECT_EQ(next_paths(watch, early), NamedPaths{"<everything>"});
  EXPECT_EQ(next_paths(watch, early), NamedPaths{});
}

TEST(PageTreeWatch, WhatItCannotVouchForIsEverything) {
  {
    SCOPED_TRACE("the root renamed");
    Tree tree;
    PageTreeWatch watch(tree.vault.root());
    PageTreeWatch::Cursor cursor;
    next_paths(watch, cursor);
    const fs::path moved = tree.vault.root().string() + ".moved";
    fs::rename(tree.vault.root(), moved);
    EXPECT_EQ(next_paths(watch, cursor), NamedPaths{"<everything>"});
    // Setting up again fails while the path leads nowhere, and without a watch even a current
    // cursor gets "everything".
    EXPECT_EQ(next_paths(watch, cursor), NamedPaths{"<everything>"});  // no root to watch
    fs::rename(moved, tree.vault.root());
  }
  {
    SCOPED_TRACE("the root's folder renamed");
    testing::TempVault above;
    above.write("vault/p.md", "x");
    PageTreeWatch watch(above.root() / "vault");
    PageTreeWatch::Cursor cursor;
    next_paths(watch, cursor);
    // The vault's own folder gets no event when its parent is renamed; only the watches on the
    // folders above tell of it.
    fs::rename(above.root(), above.root().string() + ".moved");
    EXPECT_EQ(next_paths(watch, cursor), NamedPaths{"<everything>"});
    fs::rename(above.root().string() + ".moved", above.root());
  }
  {
    SCOPED_TRACE("the root reached through a link that now leads elsewhere");
    Tree tree;
    const fs::path link = tree.outside.root() / "vault-link";
    fs::create_directory_symlink(tree.vault.root(), link);
    PageTreeWatch watch(link);
    PageTreeWatch::Cursor cursor;
    next_paths(watch, cursor);
    EXPECT_EQ(next_paths(watch, cursor), NamedPaths{});
    // The folder that holds the link is watched for the link's name, so removing or replacing it
    // is noticed though the old vault did not change.
    fs::remove(link);
    fs::create_directory_symlink(tree.outside.root() / "sub", link);
    EXPECT_EQ(next_paths(watch, cursor), NamedPaths{"<everything>"});
    // Set up again on what the path leads to now.
    EXPECT_EQ(next_paths(watch, cursor), NamedPaths{});
    tree.outside.write("sub/x.md", "changed");
    // Relative to the link's new target, "sub", hence no folder in the name.
    EXPECT_EQ(next_paths(watch, cursor), NamedPaths{"x.md"});
  }
  {
    SCOPED_TRACE("the queue overflowed");
    Tree tree;
    PageTreeWatch watch(tree.vault.root());
    PageTreeWatch::Cursor cursor;
    next_paths(watch, cursor);
    // Stays as the guess when the system's limit cannot be read.
    std::size_t queued = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    // Two files' modes in turn: no two events in a row are alike, so none are merged.
    for (std::size_t i = 0; i < queued + 10; ++i)
      ::chmod(tree.at(i % 2 ? "top.md" : "a/one.md").c_str(), i % 4 < 2 ? 0600 : 0640);
    // With ten events more than the queue holds, the kernel drops some and reports only that it
    // did. Which paths were lost is unknown, so no list would be complete.
    EXPECT_EQ(next_paths(watch, cursor), NamedPaths{"<everything>"});
    tree.append("top.md");
    EXPECT_EQ(next_paths(watch, cursor), NamedPaths{"top.md"});  // watched again
  }
  {
    SCOPED_TRACE("no inotify instance left");
    Tree tree;
    PageTreeWatch watch(tree.vault.root(), options(4096, false));
    EXPECT_FALSE(watch.watching());
    PageTreeWatch::Cursor cursor;
    EXPECT_EQ(next_paths(watch, cursor), NamedPaths{"<everything>"});
    // The cursor is current by now, but that counts for nothing while no watch vouches.
    EXPECT_EQ(next_paths(watch, cursor), NamedPaths{"<everything>"});
  }
  {
    SCOPED_TRACE("no watch left for a new folder");
    Tree tree;
    // Exactly the watches the tree (and the folders above it) takes now.
    std::size_t enough = 1;
    while (!PageTreeWatch(tree.vault.root(), options(4096, true, enough)).watching()) ++enough;
    // The number depends on how deep the temporary folder lies, so it is found by trying 1, 2, 3
    // and so on until a watch can be set up. Each trial is destroyed before the next begins.
    PageTreeWatch watch(tree.vault.root(), options(4096, true, enough));
    PageTreeWatch::Cursor cursor;
    next_paths(watch, cursor);
    tree.append("top.md");
    EXPECT_EQ(next_paths(watch, cursor), NamedPaths{"top.md"});
    // The new folder needs one watch more than the limit allows. Setting up afresh then fails as
    // well, as the tree now has one folder more, so the watch stops vouching.
    tree.vault.write("new/k.md", "x");
    EXPECT_EQ(next_paths(watch, cursor), NamedPaths{"<everything>"});
    EXPECT_FALSE(watch.watching());
    EXPECT_EQ(next_paths(watch, cursor), NamedPaths{"<everything>"});
  }
}

TEST(PageTreeWatch, AsksFromSeveralThreadsEachSeeEveryChange) {
  Tree tree;
  PageTreeWatch watch(tree.vault.root());
  constexpr int kThreads = 4, kFiles = 50;
  // Sized before the threads start, and each thread writes to its own element only, so no lock is
  // needed.
  std::vector<NamedPaths> seen(kThreads);
  {
    std::latch ready(kThreads);
    std::atomic<bool> writing{true};
    // Declared last in the block, so the threads are joined before the latch and the flag go, and
    // before `seen` is read.
    std::vector<std::jthread> askers;
    for (int i = 0; i < kThreads; ++i)
      askers.emplace_back([&, i] {
        PageTreeWatch::Cursor cursor;
        next_paths(watch, cursor);
        // Counted down after the first ask, whose answer is "everything": a file written before
        // that would be covered by it and never named.
        ready.count_down();
        auto take = [&] {
          for (auto& p : next_paths(watch, cursor)) seen[i].push_back(p);
        };
        while (writing.load()) take();
        // The loop can end on an ask made before the last write; this one picks up what came after
        // it.
        take();  // after the last write
      });
    ready.wait();
    for (int f = 0; f < kFiles; ++f) tree.vault.write("c/f" + std::to_string(f) + ".md", "x");
    writing.store(false);
  }
  NamedPaths all;
  for (int f = 0; f < kFiles; ++f) all.push_back("c/f" + std::to_string(f) + ".md");
  std::sort(all.begin(), all.end());
  for (auto& paths : seen) {
    std::sort(paths.begin(), paths.end());
    // A file's creation and its writing may fall into different asks, which name it twice.
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    // An "<everything>" along the way would be left in the list and fail this.
    EXPECT_EQ(paths, all);
  }
}

}  // namespace
}  // namespace sorvel
