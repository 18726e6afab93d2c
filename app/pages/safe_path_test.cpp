#include "app/pages/safe_path.h"

#include <gtest/gtest.h>

#include "app/pages/test_vault.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempVault;

TEST(SafePath, HostilePathsAreRefused) {
  TempVault v;
  fs::path outside = v.root().parent_path() / (v.root().filename().string() + "-outside");
  fs::create_directories(outside);
  v.write("notes/a.md", "x");
  fs::create_symlink(outside, v.root() / "notes" / "out");
  fs::create_symlink(outside / "missing.md", v.root() / "notes" / "dangling.md");
  fs::create_symlink("/etc/passwd", v.root() / "notes" / "passwd.md");
  struct Case {
    std::string path;
    bool join_ok;  // safe_join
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
    if (!p && p.error().kind == core::PageError::Kind::NotFound) {
      EXPECT_EQ(p.error().message(), "page not found: " + c.path);
    }
  }
  EXPECT_EQ(*safe_join(v.root(), "notes/a.md"), v.root() / "notes/a.md");
  EXPECT_EQ(*safe_join(v.root(), ""), v.root());
  fs::remove_all(outside);
}

TEST(SafePath, RootBehindALinkIsFollowed) {
  TempVault v;
  fs::create_directories(v.root() / "real");
  fs::create_symlink(v.root() / "real", v.root() / "link");
  auto j = safe_join(v.root() / "link", "notes/x.md");
  ASSERT_TRUE(j) << j.error().message();
  EXPECT_EQ(*j, v.root() / "link" / "notes/x.md");
}

TEST(SafePath, FolderValidation) {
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
  };
  for (const auto& [folder, msg] : bad) {
    auto r = validate_folder_path(folder);
    ASSERT_FALSE(r) << folder;
    EXPECT_EQ(r.error().message(), msg);
  }
  EXPECT_TRUE(validate_folder_path(" notes/sub "));
  EXPECT_TRUE(validate_folder_path("ai/memory/alpha"));
}

TEST(SafePath, SlashString) {
  EXPECT_EQ(path_to_slash_string("notes/./sub/../a.md"), "notes/sub/a.md");
  EXPECT_EQ(path_to_slash_string("/abs/x.md"), "abs/x.md");
  EXPECT_EQ(path_to_slash_string(std::string("a/\xFF.md")), "a/\xEF\xBF\xBD.md");
}

}  // namespace
}  // namespace sorvel
