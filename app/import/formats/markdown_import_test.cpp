#include "app/import/formats/markdown_import.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/pages/test_vault.h"

namespace sorvel {
namespace {

TEST(MarkdownSplit, OpeningAndClosingLines) {
  auto s = split_markdown_frontmatter("---\ntitle: Notes\n---\n# Heading\n");
  EXPECT_TRUE(s.has_frontmatter);
  EXPECT_EQ(s.frontmatter, "title: Notes");
  EXPECT_EQ(s.body, "# Heading\n");
  auto two = split_markdown_frontmatter("---\n---\nbody");
  EXPECT_FALSE(two.has_frontmatter);
  EXPECT_EQ(two.body, "---\n---\nbody");
  auto tail = split_markdown_frontmatter("---\r\na: 1\r\n---tail\nrest");
  EXPECT_TRUE(tail.has_frontmatter);
  EXPECT_EQ(tail.body, "tail\nrest");
  EXPECT_FALSE(split_markdown_frontmatter("---\nnever closed").has_frontmatter);
}

struct PreviewCase {
  std::string file, text, title, folder;
  std::vector<std::string> tags;
};

TEST(MarkdownPreview, TitleFolderAndTags) {
  testing::TempVault dir;
  const PreviewCase cases[] = {
      {"a.md", "---\ntitle: Notes\nfolder: work\ntags: [x, 3, y]\n---\n# Heading\n", "Notes", "work", {"x", "y"}},
      {"b.md", "---\ntitle: [unclosed\n---\n# Heading\n", "Heading", "general", {}},
      {"c.md", "---\ntitle: A\ntitle: B\n---\ntext", "c", "general", {}},
      {"d.md", "---\ntitle: ''\ntags: single\n---\n  #   Spaced Out  \n", "Spaced Out", "general", {}},
      {"e.md", "---\ntitle: 12\n---\n#NoSpace\n# \n## Second\n", "e", "general", {}},
      {"Meeting Notes.MD", "plain text", "Meeting Notes", "general", {}},
  };
  for (const PreviewCase& c : cases) {
    dir.write(c.file, c.text);
    auto p = read_markdown_preview((dir.root() / c.file).string());
    ASSERT_TRUE(p) << c.file << ": " << p.error().message();
    EXPECT_EQ(p->title, c.title) << c.file;
    EXPECT_EQ(p->suggested_folder, c.folder) << c.file;
    EXPECT_EQ(p->tags, c.tags) << c.file;
  }
}

TEST(MarkdownPreview, FactsWarningsAndLimits) {
  testing::TempVault dir;
  std::string body = "```\n:::secret[x]\n```\n![i](_media/a.png) two words\n";
  dir.write("s.md", "---\ntags: [t]\n---\n" + body);
  auto p = read_markdown_preview((dir.root() / "s.md").string());
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->has_frontmatter && p->has_secrets && p->has_media_refs);
  EXPECT_EQ(p->word_count, 6u);
  EXPECT_EQ(p->content_preview, body);
  mark_markdown_duplicate(*p, true);
  EXPECT_EQ(p->warnings, (std::vector<std::string>{
                             "Contains :::secret blocks \u2014 values will be encrypted on import",
                             "Contains _media/ image references \u2014 media files are not copied during import",
                             "A page with this title already exists in the target folder"}));
  EXPECT_TRUE(p->to_json().starts_with(R"({"title":"s","suggested_folder":"general","tags":["t"],"has_f)"))
      << p->to_json();

  std::string long_text;
  for (int i = 0; i < 1000; ++i) long_text += "\u00e9";
  dir.write("l.md", long_text);
  EXPECT_EQ(read_markdown_preview((dir.root() / "l.md").string())->content_preview.size(), 1000u);

  auto sized = [&](const char* name, std::uint64_t n) {
    dir.write(name, "");
    std::filesystem::resize_file(dir.root() / name, n);
    return read_markdown_preview((dir.root() / name).string());
  };
  std::string exact(5242880, 'a');
  dir.write("x.md", exact);
  EXPECT_TRUE(read_markdown_preview((dir.root() / "x.md").string()));
  EXPECT_EQ(sized("big.md", 5242881).error().message(), "Parse error: File too large (5.0 MB). Maximum is 5 MB.");
  dir.write("nul.md", std::string("a\0b", 3));
  EXPECT_EQ(read_markdown_preview((dir.root() / "nul.md").string()).error().message(),
            "Parse error: File contains null bytes \u2014 appears to be binary");
  dir.write("bad.md", "\xff");
  EXPECT_TRUE(read_markdown_preview((dir.root() / "bad.md").string()).error().message().starts_with(
      "Parse error: Not a valid text file: "));
}

}  // namespace
}  // namespace sorvel
