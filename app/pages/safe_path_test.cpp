/*
 * Runs the path rules on a temporary vault with real folders and symbolic links, because safe_join
 * depends on what exists on disk. The tables give each path the answers of the looser and the
 * stricter function side by side, so a rule that moves from one layer to another shows up. Folder
 * validation and the slash string need no files and are checked by text alone.
 */
#include "app/pages/safe_path.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <vector>

#include "app/pages/test_vault.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempVault;

TEST(SafePath, HostilePathsAreRefused) {
  TempVault v;
  // A sibling whose name begins with the root's own name: a comparison by characters instead of
  // components would take it for inside.
  fs::path outside = v.root().parent_path() / (v.root().filename().string() + "-outside");
  fs::create_directories(outside);
  v.write("notes/a.md", "x");
  // Three kinds of link: to a folder outside, to a target that does not exist, and to an existing
  // file outside.
  fs::create_symlink(outside, v.root() / "notes" / "out");
  fs::create_symlink(outside / "missing.md", v.root() / "notes" / "dangling.md");
  fs::create_symlink("/etc/passwd", v.root() / "notes" / "passwd.md");
  struct Case {
    std::string path;
    bool join_ok;  // safe_join
    // Paths that are true and then false stay inside the vault but are no pages, because of a
    // hidden or "." component or the wrong extension. "new/sub/x.md" passes both, though none of
    // its folders exist.
    bool page_ok;  // resolve_page_path
  } cases[] = {
      {"notes/a.md", true, true},
      {"notes/A.MD", true, true},
      {"new/sub/x.md", true, true},
      {"notes/./a.md", true, false},
      {"../x.md", false, false},
      {"a/../../x.md", false, false},
      {"..\\x.md", false, false},
      {"a\\..\\..\\x.md", false, false},
      {"notes/..", false, false},
      {"/etc/passwd", false, false},
      {"/tmp/x.md", false, false},
      {"notes/out/x.md", false, false},
      {"notes/out/new/deeper.md", false, false},
      {"notes/passwd.md", false, false},
      {"notes/dangling.md", false, false},
      {"notes/.hidden.md", true, false},
      {".zuzovidodod/trash/1-a.md", true, false},
      {".git/config", true, false},
      {"./notes/a.md", true, false},
      {"notes/x.txt", true, false},
      {"notes/.md", true, false},
      {"notes/x.md.bak", true, false},
      {"notes/md", true, false},
  };
  for (const auto& c : cases) {
    auto j = safe_join(v.root(), c.path);
    EXPECT_EQ(j.has_value(), c.join_ok) << c.path;
    auto p = resolve_page_path(v.root(), c.path);
    EXPECT_EQ(p.has_value(), c.page_ok) << c.path;
    // Other kinds of error are possible: the dangling link fails while being resolved and comes
    // back as an I/O error, so the message is compared only for NotFound.
    if (!p && p.error().kind == core::PageError::Kind::NotFound) {
      EXPECT_EQ(p.error().message(), "page not found: " + c.path);
    }
  }
  // The result is the plain join, and an empty path means the root itself.
  EXPECT_EQ(*safe_join(v.root(), "notes/a.md"), v.root() / "notes/a.md");
  EXPECT_EQ(*safe_join(v.root(), ""), v.root());
  // The folder lies beside the vault and not in it, so the test removes it itself.
  fs::remove_all(outside);
}

TEST(SafePath, RootBehindALinkIsFollowed) {
  TempVault v;
  fs::create_directories(v.root() / "real");
  fs::create_symlink(v.root() / "real", v.root() / "link");
  auto j = safe_join(v.root() / "link", "notes/x.md");
  ASSERT_TRUE(j) << j.error().message();
  // The link stays in the result; it is resolved only for the comparison inside safe_join.
  EXPECT_EQ(*j, v.root() / "link" / "notes/x.md");
}

TEST(SafePath, FolderValidation) {
  // The messages show which rule answers first. Empty text and misplaced slashes are judged on the
  // whole path, then come the segments, each shown trimmed: " .x " appears as ".x", and a segment
  // of one space leaves nothing after the colon.
  std::pair<std::string, std::string> bad[] = {
      {"", "invalid folder name: path cannot be empty"},
      {"   ", "invalid folder name: path cannot be empty"},
      {"notes/", "invalid folder name: invalid folder path: notes/"},
      {"/notes", "invalid folder name: invalid folder path: /notes"},
      {"a//b", "invalid folder name: invalid folder path: a//b"},
      {"a\\b", "invalid folder name: invalid folder path: a\\b"},
      {"a/.git", "invalid folder name: invalid segment in path: .git"},
      {"../x", "invalid folder name: invalid segment in path: .."},
      {"a/ /b", "invalid folder name: invalid segment in path: "},
      {"a/ .x /b", "invalid folder name: invalid segment in path: .x"},
      // The page walks skip attachment folders: a page there would never be listed.
      {"_media", "invalid folder name: invalid segment in path: _media"},
      {"notes/_media/sub", "invalid folder name: invalid segment in path: _media"},
      // A line feed at an end is trimmed for the checks but kept by the callers.
      {"notes\n", "invalid folder name: invalid segment in path: notes\\u000A"},
  };
  for (const auto& [folder, msg] : bad) {
    auto r = validate_folder_path(folder);
    ASSERT_FALSE(r) << folder;
    EXPECT_EQ(r.error().message(), msg);
  }
  // Spaces around the path are accepted, and the function returns no trimmed copy.
  EXPECT_TRUE(validate_folder_path(" notes/sub "));
  EXPECT_TRUE(validate_folder_path("ai/memory/alpha"));
  // Only the exact name "_media" is refused, not names that begin or end with it.
  EXPECT_TRUE(validate_folder_path("_media2/x_media"));
}

// A control character would end the name at a NUL in the system's calls or hide in a listing:
// folder names and page paths holding one are refused with the folder rule's error.
TEST(SafePath, ControlCharactersAreRefusedInFoldersAndPaths) {
  TempVault v;
  std::vector<char> controls;
  // Starts at zero, so NUL is among the 33 characters tried.
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  controls.push_back('\x7F');
  for (char c : controls) {
    // Adding the character to a std::string keeps a NUL inside the name; a C string would end
    // there and test only "a".
    const std::string name = std::string("a") + c + "b";
    SCOPED_TRACE(static_cast<int>(c));
    const std::string expected = fmt::format(
        "invalid folder name: invalid segment in path: a\\u{:04X}b", static_cast<int>(c));
    auto folder = validate_folder_path("notes/" + name);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), expected);
    // The character is placed once in the file name and once in a folder name, since the pieces
    // are checked one by one.
    for (const std::string& path : {"notes/" + name + ".md", name + "/x.md"}) {
      auto joined = safe_join(v.root(), path);
      ASSERT_FALSE(joined) << path;
      // The kind matters as well: a path with ".." would give NotFound here.
      EXPECT_EQ(joined.error().kind, core::PageError::Kind::InvalidFolderName);
      ASSERT_FALSE(resolve_page_path(v.root(), path));
    }
  }
}

// Pages, folders and attachments never go where links lead into the repository folder or a
// device-local folder.
TEST(SafePath, PageAreaRefusesLinksIntoProtectedFolders) {
  TempVault v;
  for (const char* target : {".git", ".zuzovidodod", ".inbox", ".git.old"}) {
    SCOPED_TRACE(target);
    fs::create_directories(v.root() / target / "inner");
    const fs::path link = v.root() / "notes" / "lnk";
    fs::create_directories(link.parent_path());
    // Removes the link of the round before and not the folder it points to; create_symlink fails
    // when the name is taken.
    fs::remove(link);
    fs::create_symlink(v.root() / target, link);
    // The link itself, a missing file right below it, and a missing folder below an existing one,
    // so that both the direct and the ancestor way of resolving are used.
    for (const std::string path : {"notes/lnk", "notes/lnk/x.md", "notes/lnk/inner/new/x.md"}) {
      // The target is a folder of the same vault, so safe_join alone accepts it and the refusal
      // below can come only from the protected folder test.
      EXPECT_TRUE(safe_join(v.root(), path)) << path;  // inside the vault
      auto pages = safe_join_pages(v.root(), path);
      ASSERT_FALSE(pages) << path;
      EXPECT_EQ(pages.error().message(), "page not found: " + path);
    }
    EXPECT_FALSE(resolve_page_path(v.root(), "notes/lnk/x.md"));
  }
  // The counterpart: a path that meets no link is still accepted, also when its folders are
  // missing.
  EXPECT_TRUE(safe_join_pages(v.root(), "notes/new/x.md"));
  EXPECT_EQ(*safe_join_pages(v.root(), ""), v.root());
}

TEST(SafePath, SlashString) {
  // The ".." is left out and does not cancel "sub"; resolving it would give "notes/a.md".
  EXPECT_EQ(path_to_slash_string("notes/./sub/../a.md"), "notes/sub/a.md");
  EXPECT_EQ(path_to_slash_string("/abs/x.md"), "abs/x.md");
  // The single byte 0xFF is not UTF-8 and becomes the three bytes of U+FFFD.
  EXPECT_EQ(path_to_slash_string(std::string("a/\xFF.md")), "a/\xEF\xBF\xBD.md");
}

}  // namespace
}  // namespace sorvel
