/*
 * Checks what of a page reaches its index document. The first two tests build pages in memory and
 * compare exact fields; the last runs the shared secret-block fixture through build_search_doc and
 * looks for any line that the redacted form had removed.
 */
#include "app/search/search_doc.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/pages/text.h"
#include "core/util/json.h"

namespace sorvel {
namespace {

Page search_doc_page(std::string content, bool encrypted = false,
                     std::vector<std::string> tags = {}) {
  Page p;
  p.meta.id = "id-1";
  p.meta.title = "Title";
  p.meta.folder = "work/notes";
  p.meta.tags = std::move(tags);
  p.meta.encrypted = encrypted;
  p.content = std::move(content);
  p.path = "work/notes/a.md";
  return p;
}

TEST(SearchDoc, BodiesLabelsAndFlags) {
  struct Case {
    const char* name;
    std::string body;
    bool encrypted;
    std::string content;
    std::string labels;
    bool has_secrets;
  };
  // The expected texts also pin how lines are rejoined: carriage returns and the final line break
  // are gone, so "b\r\n" ends as "b". An opener inside a fence gives no label and has_secrets
  // stays false, yet its region is still dropped from the content.
  const Case cases[] = {
      {"only a block", ":::secret[Bank]\npin: 1\n:::", false, "", "Bank", true},
      {"indented opener, spaced closer", "a\n    :::secret[X]\nk: v\n  :::  \nb", false, "a\nb", "X",
       true},
      {"never closed", "a\n:::secret[U]\nk: v\nlater text", false, "a", "U", true},
      {"opener inside a fence", "```\n:::secret[F]\nk: v\n:::\n```\nafter", false, "```\n```\nafter",
       "", false},
      {"empty lines first", "\n\n:::secret[A]\n:::\n\nfirst\n\nsecond\n", false,
       "first\n\nsecond", "A", true},
      {"two blocks in order", ":::secret[One]\n:::\nmid\n:::secret[Two]\n:::", false, "mid",
       "One Two", true},
      {"carriage returns", "a\r\n:::secret[C]\r\nk: v\r\n:::\r\nb\r\n", false, "a\nb", "C", true},
      {"encrypted page", "enc:v1:AAAA", true, "", "", false},
      {"encrypted page with block text", ":::secret[L]\n:::", true, "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = build_search_doc(search_doc_page(c.body, c.encrypted));
    EXPECT_EQ(doc.content, c.content);
    EXPECT_EQ(doc.secret_labels, c.labels);
    EXPECT_EQ(doc.has_secrets, c.has_secrets);
    EXPECT_EQ(doc.page_id, "id-1");
    EXPECT_EQ(doc.title, "Title");
    EXPECT_EQ(doc.folder, "work/notes");
    EXPECT_EQ(doc.path, "work/notes/a.md");
  }
}

TEST(SearchDoc, TagsJoinWithOneSpace) {
  // A tag with a space in it gives the same text as two separate tags, so the joined field cannot
  // tell where one tag ends.
  EXPECT_EQ(build_search_doc(search_doc_page("", false, {"red car", "blue"})).tags, "red car blue");
  EXPECT_EQ(build_search_doc(search_doc_page("", false, {"red", "car", "blue"})).tags,
            "red car blue");
  EXPECT_EQ(build_search_doc(search_doc_page("", false, {})).tags, "");
  // Encryption empties the content and the labels, but the tags come from the metadata and stay.
  EXPECT_EQ(build_search_doc(search_doc_page("", true, {"kept"})).tags, "kept");
}

// Every line the page store treats as a block body, in every shape of the shared table, stays
// out of the indexed text.
TEST(SearchDoc, NoSecretBodyOfTheSharedTableReachesTheIndexedText) {
  std::ifstream in(std::string(SORVEL_SOURCE_DIR) + "/tests/fixtures/secret_blocks.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto table = core::parse_json(text);
  ASSERT_TRUE(table) << table.error().message;
  for (const auto& c : (*table)["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    std::string body = c["body"];
    std::string redacted = c["redacted"];
    // A multiset counts copies: when a line stands twice in the body and once in the redacted
    // text, the first match uses up that copy and the second counts as removed.
    std::multiset<std::string> kept;
    for (auto line : core::split_lines(redacted)) kept.emplace(core::trim_unicode(line));
    std::set<std::string> content_lines;
    std::string content = build_search_doc(search_doc_page(body)).content;
    for (auto line : core::split_lines(content)) content_lines.emplace(core::trim_unicode(line));
    // Body lines that find no copy left in the redacted text are the secret ones, and none of them
    // may appear in the content. Both sides are trimmed, so a change of indentation cannot hide a
    // match.
    for (auto line : core::split_lines(body)) {
      std::string trimmed(core::trim_unicode(line));
      if (auto it = kept.find(trimmed); it != kept.end()) {
        kept.erase(it);
        continue;
      }
      EXPECT_FALSE(content_lines.contains(trimmed)) << trimmed;
    }
  }
}

}  // namespace
}  // namespace sorvel
