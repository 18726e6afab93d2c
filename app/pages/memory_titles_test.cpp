/*
 * Runs one long series of file system changes on a watched vault and, after each step, compares
 * the answers of find_memory_page and memory_page_titles with a fresh walk. The walk is the
 * reference, so no step states an expected result of its own. Steps build on the files left by
 * earlier ones, so their order matters and a new step must fit the state at its place. Several
 * steps put the vault where the index must leave the answer to the walk, then bring it back.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "app/pages/memory_titles.h"
#include "app/pages/test_vault.h"
#include "app/pages/tree_watch.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempVault;

// The folder line in the front matter names `ns` and stays as written when a step moves the file,
// so a page's text and its place can disagree.
std::string page(const std::string& id, const std::string& title, const std::string& ns) {
  return testing::page_text(id, title, "body of " + id + "\n", "folder: ai/memory/" + ns + "\n");
}

// What find_memory_page answers without an index: the first page of the walk so titled.
std::optional<PageSummary> walked(const fs::path& root, const std::string& ns, const std::string& title) {
  // A missing namespace folder gives none before any walk, as find_memory_page does.
  struct stat st {};
  if (::stat((root / memory_folder(ns)).c_str(), &st) != 0) return std::nullopt;
  for (auto& s : list_memory_pages(root, memory_folder(ns)))
    if (s.meta.title == title) return s;
  return std::nullopt;
}

// Joins path, id, title, folder and snippet, so a stale summary of the right page fails the
// comparison as well as a wrong page does.
std::string describe(const std::optional<PageSummary>& s) {
  if (!s) return "none";
  return s->path + " id=" + s->meta.id + " title=" + s->meta.title + " folder=" + s->meta.folder +
         " snippet=" + s->snippet;
}

TEST(MemoryTitleIndex, AnswersAsTheWalkThroughEveryChange) {
  TempVault v, outside;
  const fs::path r = v.root();
  // This pointer must live to the end of the test. The index holds the watch weakly; without it
  // the walk would answer, and the test would compare the walk with itself.
  auto watch = std::make_shared<PageTreeWatch>(r);
  watch_memory_titles(watch);
  // Renames a finished file over the page, so the page becomes another file instead of being
  // edited in place.
  auto replace = [&](const std::string& rel, const std::string& text) {
    v.write("scratch.tmp", text);
    fs::rename(r / "scratch.tmp", r / rel);
  };
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"pages made", [&] {
         v.write("ai/memory/a/one.md", page("1", "Plan", "a"));
         v.write("ai/memory/a/two.md", page("2", "Notes", "a"));
         v.write("ai/memory/a/sub/deep.md", page("3", "Deep", "a"));
         v.write("ai/memory/b/one.md", page("4", "Plan", "b"));
         v.write("ai/memory/a/_media/m.md", page("5", "Media", "a"));
       }},
      {"edited in place", [&] { v.write("ai/memory/a/one.md", page("1", "Plan 2", "a")); }},
      {"replaced whole", [&] { replace("ai/memory/a/two.md", page("2", "Plan", "a")); }},
      {"renamed", [&] { fs::rename(r / "ai/memory/a/one.md", r / "ai/memory/a/uno.md"); }},
      {"moved in", [&] {
         // Written outside "ai/memory" first, so the index can learn of the page only through the
         // move.
         v.write("elsewhere/x.md", page("6", "Moved", "a"));
         fs::rename(r / "elsewhere/x.md", r / "ai/memory/a/x.md");
       }},
      {"moved out", [&] { fs::rename(r / "ai/memory/a/x.md", r / "elsewhere/x.md"); }},
      {"another namespace's page moved into the folder",
       [&] { fs::rename(r / "ai/memory/b/one.md", r / "ai/memory/a/b-one.md"); }},
      {"removed", [&] { fs::remove(r / "ai/memory/a/two.md"); }},
      {"unreadable", [&] {
         v.write("ai/memory/a/bad.md", "---\ntitle: [open\n");
         v.write("ai/memory/a/bin.md", "---\nid: 7\ntitle: Bin\xff\n---\n");
         // This file was listed as "Plan 2" until now, so the old title has to leave the index if
         // the walk no longer reads the page.
         v.write("ai/memory/a/uno.md", "no front matter");
       }},
      {"made readable", [&] { v.write("ai/memory/a/bad.md", page("8", "Fixed", "a")); }},
      {"a link to a page elsewhere in the vault", [&] {
         v.write("elsewhere/target.md", page("9", "Linked", "a"));
         // The target is relative to the link's own folder, and three levels up from ai/memory/a
         // is the vault root.
         fs::create_symlink("../../../elsewhere/target.md", r / "ai/memory/a/link.md");
       }},
      {"the link's target edited", [&] { v.write("elsewhere/target.md", page("9", "Linked 2", "a")); }},
      {"a link out of the vault", [&] {
         // The target lies in a second vault that this watch does not cover; its later edit is
         // noticed because links are stamped again at every ask.
         outside.write("out.md", page("10", "Outside", "a"));
         fs::create_symlink(outside.root() / "out.md", r / "ai/memory/a/out.md");
       }},
      {"the outside target edited", [&] { outside.write("out.md", page("10", "Outside 2", "a")); }},
      {"a second name of a page", [&] {
         v.write("elsewhere/hard.md", page("11", "Hard", "a"));
         // With two names the file has a link count above 1, so it too is stamped at every ask,
         // and an edit through the other name is seen.
         ASSERT_EQ(::link((r / "elsewhere/hard.md").c_str(), (r / "ai/memory/a/hard.md").c_str()), 0);
       }},
      {"edited through its other name", [&] { v.write("elsewhere/hard.md", page("11", "Hard 2", "a")); }},
      {"a hidden folder", [&] { v.write("ai/memory/a/.h/p.md", page("12", "Hidden", "a")); }},
      {"edited in the hidden folder", [&] { v.write("ai/memory/a/.h/p.md", page("12", "Hidden 2", "a")); }},
      {"the hidden folder removed", [&] { fs::remove_all(r / "ai/memory/a/.h"); }},
      {"one title twice", [&] {
         // With two pages of one title the index cannot tell which the walk meets first, so
         // find_memory_page walks; the title list must hold "Dup" twice.
         v.write("ai/memory/a/d1.md", page("13", "Dup", "a"));
         v.write("ai/memory/a/d2.md", page("14", "Dup", "a"));
       }},
      {"written by another process", [&] {
         // The copy is made by a separate process, so the change can be learned only from the file
         // system.
         v.write("elsewhere/src.md", page("15", "Copied", "b"));
         const std::string cmd = "cp '" + (r / "elsewhere/src.md").string() + "' '" +
                                 (r / "ai/memory/b/copied.md").string() + "'";
         ASSERT_EQ(std::system(cmd.c_str()), 0);
       }},
      {"the namespace folder moved", [&] { fs::rename(r / "ai/memory/a", r / "ai/memory/c"); }},
      {"edited after the move", [&] { v.write("ai/memory/c/sub/deep.md", page("3", "Deep 2", "c")); }},
      {"the namespace folder deleted", [&] { fs::remove_all(r / "ai/memory/c"); }},
      {"ai/memory a link", [&] {
         // Once "ai/memory" is a link the index declines to answer, and it marks itself for a
         // whole rescan, since edits behind the link go unseen.
         fs::rename(r / "ai/memory", r / "ai/real");
         fs::create_directory_symlink("real", r / "ai/memory");
       }},
      {"edited behind the link", [&] { v.write("ai/real/b/copied.md", page("15", "Copied 2", "b")); }},
      {"ai/memory a folder again", [&] {
         // Removes only the link; the real folder then takes its name back. The next ask rescans
         // everything and must find the edit made behind the link.
         fs::remove(r / "ai/memory");
         fs::rename(r / "ai/real", r / "ai/memory");
       }},
      {"edited once more", [&] { replace("ai/memory/b/copied.md", page("15", "Copied 3", "b")); }},
      {"ai removed", [&] { fs::remove_all(r / "ai"); }},
      {"made again", [&] { v.write("ai/memory/a/new.md", page("16", "Plan", "a")); }},
  };
  // Old titles stay in the list after their pages are retitled, so each step also checks that they
  // are no longer found. "missing" belongs to no page.
  const std::vector<std::string> titles = {
      "Plan", "Plan 2", "Notes", "Deep", "Deep 2", "Media", "Moved", "Fixed", "Bin", "Linked",
      "Linked 2", "Outside", "Outside 2", "Hard", "Hard 2", "Hidden", "Hidden 2", "Dup",
      "Copied", "Copied 2", "Copied 3", "missing"};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // The questions follow the change with no wait between, so the index has to catch up within
    // the ask itself.
    step.change();
    // "c" has no folder until "a" is renamed to it, and from then on "a" has none until the last
    // step, so missing folders are covered too.
    for (const std::string ns : {"a", "b", "c"}) {
      for (const auto& title : titles) {
        auto found = find_memory_page(r, ns, title);
        ASSERT_TRUE(found);
        EXPECT_EQ(describe(*found), describe(walked(r, ns, title))) << ns << " / " << title;
      }
      auto listed = memory_page_titles(r, ns);
      ASSERT_TRUE(listed);
      std::vector<std::string> expected;
      if (fs::exists(r / memory_folder(ns)))
        for (auto& s : list_memory_pages(r, memory_folder(ns))) expected.push_back(s.meta.title);
      // The titles come in no set order, so both lists are sorted; duplicates remain and must
      // match in number.
      std::sort(listed->begin(), listed->end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(*listed, expected) << ns;
    }
  }
  // A deleted namespace folder gives an empty list, not an error.
  EXPECT_TRUE(memory_page_titles(r, "c")->empty());
}

}  // namespace
}  // namespace sorvel
