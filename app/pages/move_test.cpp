/*
 * Moves pages between folders of a temporary vault and checks the answered page or error and the
 * files on disk. The tests share one helper that runs PageDraft::move_to inside a page edit, so
 * path checks, name choice and media copying are exercised together.
 */
#include "app/pages/move.h"

#include <gtest/gtest.h>

#include "app/pages/test_vault.h"

namespace sorvel {
namespace {

using testing::page_text;
using testing::TempVault;

// Gives the page as stored after the edit, or the write's error.
PageWriteResult<Page> move_page_to_folder(const std::filesystem::path& root, std::string_view path,
                                          std::string_view folder) {
  auto moved =
      testing::edit_page(root, path, [&](PageDraft& d) { d.move_to(std::string(folder)); });
  if (!moved) return std::unexpected(moved.error());
  return std::move(moved->stored);
}

TEST(MovePage, MovesAndCopiesLinkedMedia) {
  TempVault v;
  // cat.png is linked twice and gone.png has no file, so the move must cope with a repeated link
  // and a broken one.
  v.write("notes/a.md", page_text("a", "A",
                                  "![](_media/cat.png) ![](_media/cat.png) ![](_media/gone.png)\n",
                                  "folder: notes\n"));
  v.write("notes/_media/cat.png", "PNG");
  auto moved = move_page_to_folder(v.root(), "notes/a.md", "archive");
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->path, "archive/a.md");
  EXPECT_EQ(moved->meta.folder, "archive");
  EXPECT_FALSE(v.exists("notes/a.md"));
  EXPECT_EQ(v.read("archive/_media/cat.png"), "PNG");
  // The attachment is copied, not moved, so other pages in notes can still link it.
  EXPECT_TRUE(v.exists("notes/_media/cat.png"));
  EXPECT_FALSE(v.exists("archive/_media/gone.png"));
  EXPECT_NE(v.read("archive/a.md").find("folder: archive\n"), std::string::npos);
}

// The page lies in notes while its front matter says work, and only work/_media holds d.png. The
// copy therefore shows that the old folder is taken from the front matter, not from the path.
TEST(MovePage, MediaComesFromTheFrontMatterFolder) {
  TempVault v;
  v.write("notes/b.md", page_text("b", "B", "![x](_media/d.png)", "folder: work\n"));
  v.write("work/_media/d.png", "W");
  ASSERT_TRUE(move_page_to_folder(v.root(), "notes/b.md", "dest"));
  EXPECT_EQ(v.read("dest/_media/d.png"), "W");
}

TEST(MovePage, NeverLosesAPage) {
  TempVault v;
  std::string a = page_text("a", "A", "one", "folder: notes\n");
  v.write("notes/a.md", a);
  // Into its own folder: the page stays where it is, rewritten in place, never removed.
  auto same = move_page_to_folder(v.root(), "notes/a.md", "notes");
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(same->path, "notes/a.md");
  EXPECT_EQ(read_page_file(v.root(), "notes/a.md")->content, "one");
  // Onto a name that is taken: the other page stays, the moved one gets a free name.
  std::string other = page_text("o", "Other", "two", "folder: archive\n");
  v.write("archive/a.md", other);
  auto moved = move_page_to_folder(v.root(), "notes/a.md", "archive");
  ASSERT_TRUE(moved);
  // a.md is taken, and numbering starts at 2.
  EXPECT_EQ(moved->path, "archive/a-2.md");
  EXPECT_EQ(v.read("archive/a.md"), other);
  EXPECT_FALSE(v.exists("notes/a.md"));
}

TEST(MovePage, Refusals) {
  TempVault v;
  v.write("notes/a.md", page_text("a", "A", ""));
  v.write(".zuzovidodod/trash/1-a.md", page_text("a", "A", ""));
  EXPECT_EQ(move_page_to_folder(v.root(), "notes/a.md", "../x").error().message(),
            "invalid folder name: invalid segment in path: ..");
  EXPECT_EQ(move_page_to_folder(v.root(), "notes/none.md", "x").error().message(),
            "page not found: notes/none.md");
  // The file exists, yet a path under a hidden folder is answered as not found, and the file
  // stays.
  EXPECT_EQ(move_page_to_folder(v.root(), ".zuzovidodod/trash/1-a.md", "x").error().page.kind,
            PageError::Kind::NotFound);
  EXPECT_TRUE(v.exists(".zuzovidodod/trash/1-a.md"));
}

}  // namespace
}  // namespace sorvel
