/*
 * Checks the Markdown import at two levels: the pure step that splits a file's text into title and
 * body, then whole folder imports from one temporary vault directory into another. The folder
 * tests put one oddity in each source file, so a change in the counts, the error list or the page
 * order points to the rule that moved. The last test covers calls that must fail before anything
 * is written outside the vault.
 */
#include "app/utilities/import_folder.h"

#include <gtest/gtest.h>

#include "app/pages/listing.h"
#include "app/pages/test_vault.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
const std::vector<std::uint8_t> kImportFolderKey(32, 4);

TEST(FolderImportText, TitleAndBody) {
  struct Case {
    std::string text, title, body;
  };
  // Only a heading on the very first line gives the title; an empty one gives an empty title, not
  // the stem. After front matter or a heading, leading "\n" line ends are dropped from the body,
  // while "\r\n" stays.
  const Case cases[] = {
      {"---\ntitle: \"Quoted\"\ntags: x\n---\nbody", "Quoted", "body"},
      {"---\nsubtitle: no\ntitle:\ntitle: 'Later'\n---\n\nbody", "Later", "body"},
      {"---\n---\ntext", "stem", "text"},
      {"---\r\ntitle: CR\r\n---\r\nbody", "CR", "\r\nbody"},
      {"# Heading\nrest", "Heading", "rest"},
      {"# Heading\r\nrest", "Heading", "\r\nrest"},
      {"#   \nrest", "", "rest"},
      {"intro\n# Second", "stem", "intro\n# Second"},
  };
  for (const Case& c : cases) {
    FolderFileText t = folder_file_title_and_body(c.text, "stem");
    EXPECT_EQ(t.title, c.title) << c.text;
    EXPECT_EQ(t.body, c.body) << c.text;
  }
}

TEST(FolderImport, OrderSubfoldersAndSkippedNames) {
  testing::TempVault vault, src;
  src.write("b.md", "# B\nb");
  src.write("a.md", "a");
  src.write("a/z.md", ":::secret[k]\npassword: hunter2\n:::\n");
  src.write(".git/x.md", "hidden folder");
  src.write(".hidden.md", "hidden file");
  src.write("C.MD", "capital extension");
  src.write("t.txt", "text");
  src.write("bad.md", "\xff\xfe");
  // The walk must not follow this link, or z.md would be imported again and the count of 4 would
  // fail.
  fs::create_directory_symlink(src.root() / "a", src.root() / "a" / "loop");  // a link loop
  auto r = import_markdown_folder(vault.root(), kImportFolderKey, src.root(), "notes");
  ASSERT_TRUE(r) << r.error().error.message();
  // The four are .hidden.md, a/z.md, a.md and b.md. C.MD, t.txt and .git/x.md are passed over
  // without counting as skipped; bad.md counts only as an error.
  EXPECT_EQ(r->imported, 4u);
  EXPECT_EQ(r->skipped, 0u);
  ASSERT_EQ(r->errors.size(), 1u);
  EXPECT_TRUE(r->errors[0].starts_with("bad: ")) << r->errors[0];
  std::vector<std::string> titles;
  for (const Page& p : r->pages) titles.push_back(p.meta.title + "@" + p.meta.folder);
  // Entries come in name order, with folder "a" ahead of file "a.md" and its pages listed in
  // between.
  EXPECT_EQ(titles, (std::vector<std::string>{".hidden@notes", "z@notes/a", "a@notes", "B@notes"}));
  // Index 1 is a/z.md, the page with the secret block, which must reach the disk sealed.
  const std::string stored = vault.read(r->pages[1].path);
  EXPECT_EQ(stored.find("hunter2"), std::string::npos);
  EXPECT_NE(stored.find("enc:v1:"), std::string::npos);
  EXPECT_EQ(r->to_json(), R"({"imported":4,"skipped":0,"errors":["bad: stream did not contain valid UTF-8"]})");
}

TEST(FolderImport, RefusesAMissingSourceAndAnEscapingTarget) {
  testing::TempVault vault, src;
  auto missing = import_markdown_folder(vault.root(), kImportFolderKey, src.root() / "none", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().error.message(), "page not found: Source folder not found: " + (src.root() / "none").string());
  // One target climbs out of the vault, one is absolute and one is a hidden folder; each must be
  // refused.
  for (const char* target : {"../out", "/abs", ".git"}) {
    EXPECT_FALSE(import_markdown_folder(vault.root(), kImportFolderKey, src.root(), target))
        << target;
  }
  EXPECT_FALSE(fs::exists(vault.root().parent_path() / "out"));
}

}  // namespace
}  // namespace sorvel
