/*
 * Tests the tag operations from the inside out: the pure list change, the exact error texts of the
 * JSON reader, then counting and rewriting on real files in a temporary vault. The last test loads
 * its pages once and reuses that list for every rewrite, so the later steps run against a list
 * that is older than the files.
 */
#include "app/utilities/tags.h"

#include <gtest/gtest.h>

#include "app/pages/listing.h"
#include "app/pages/test_vault.h"
#include "core/util/json.h"

namespace sorvel {
namespace {

using nlohmann::json;
using testing::page_text;
using testing::TempVault;
using Tags = std::vector<std::string>;

TagOperation op(TagOperation::Kind k, std::string source, std::string target = {}) { return {k, source, target}; }
constexpr auto kRename = TagOperation::Kind::Rename;
constexpr auto kDelete = TagOperation::Kind::Delete;
constexpr auto kMerge = TagOperation::Kind::Merge;

TEST(TagOperations, NewTagLists) {
  // A rename sorts the list and folds the two renamed entries into one.
  EXPECT_EQ(apply_tag_operation({"b", "a", "old", "old"}, op(kRename, "old", "new")), (Tags{"a", "b", "new"}));
  EXPECT_EQ(apply_tag_operation({"b", "a", "old"}, op(kDelete, "old")), (Tags{"b", "a"}));
  // Delete leaves unrelated repeats alone, unlike rename and merge.
  EXPECT_EQ(apply_tag_operation({"b", "b", "old"}, op(kDelete, "old")), (Tags{"b", "b"}));
  EXPECT_EQ(apply_tag_operation({"alpha", "beta"}, op(kMerge, "alpha", "beta")), (Tags{"beta"}));
  // Renaming a tag to itself still sorts the list and drops the second "z".
  EXPECT_EQ(apply_tag_operation({"z", "old", "z"}, op(kRename, "old", "old")), (Tags{"old", "z"}));
  // An empty target is kept as an empty tag; it does not act as a deletion.
  EXPECT_EQ(apply_tag_operation({"old"}, op(kRename, "old", "")), (Tags{""}));
}

TEST(TagOperations, ReaderTexts) {
  // Key order and unknown keys must not matter to the reader.
  auto rename = read_tag_operation(json{{"to", "b"}, {"type", "rename"}, {"from", "a"}, {"extra", 1}});
  ASSERT_TRUE(rename) << rename.error();
  EXPECT_EQ(rename->kind, kRename);
  EXPECT_EQ(rename->source, "a");
  EXPECT_EQ(rename->target, "b");
  EXPECT_EQ(read_tag_operation(json{{"type", "merge"}, {"from", "a"}, {"into", "b"}})->target, "b");
  EXPECT_EQ(read_tag_operation(json{{"type", "delete"}, {"tag", "t"}})->source, "t");
  // The texts are compared in full, so they are part of the contract. The merge row supplies "to",
  // which belongs to rename, and must be told that `into` is missing.
  const std::pair<json, std::string> refused[] = {
      {json{{"from", "a"}}, "missing field `type`"},
      {json{{"type", "move"}}, "unknown variant `move`, expected one of `rename`, `delete`, `merge`"},
      {json{{"type", "rename"}, {"from", "a"}}, "missing field `to`"},
      {json{{"type", "merge"}, {"from", "a"}, {"to", "b"}}, "missing field `into`"},
      {json{{"type", "delete"}}, "missing field `tag`"},
      {json{{"type", "delete"}, {"tag", 3}}, "invalid type: integer `3`, expected a string"},
      {json("rename"), "invalid type: string \"rename\", expected internally tagged enum TagOperation"},
  };
  for (const auto& [v, text] : refused) {
    SCOPED_TRACE(v.dump());
    auto r = read_tag_operation(v);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), text);
  }
}

TEST(TagOperations, UsageAndRewrites) {
  TempVault v;
  // "work" stands twice here and once in b.md, which gives a count of 3 from two pages.
  v.write("a.md", page_text("a", "A", "x", "tags:\n- work\n- work\n- personal\n"));
  // "Work" and the quoted " work" with its leading space are tags of their own, which makes four
  // in all with "personal".
  v.write("b.md", page_text("b", "B", "x", "tags:\n- Work\n- ' work'\n- work\n"));
  v.write("c.md", page_text("c", "C", "x"));
  const auto pages = load_all_pages(v.root());
  const auto usage = tag_usage(pages);
  ASSERT_EQ(usage.size(), 4u);
  EXPECT_EQ(usage[0].tag, "work");
  EXPECT_EQ(usage[0].count, 3u);
  ASSERT_EQ(usage[0].pages.size(), 3u);
  // Counting the path, rather than checking positions, keeps the test free of the order in which
  // pages were loaded.
  EXPECT_EQ(std::count(usage[0].pages.begin(), usage[0].pages.end(), "a.md"), 2);
  EXPECT_TRUE(tag_usage_json(usage).starts_with(R"([{"tag":"work","count":3,"pages":[)"));
  EXPECT_EQ(tag_usage_json(tag_usage({})), "[]");

  const std::string untouched = v.read("c.md");
  PageWriteContext ctx;
  ctx.root = v.root();
  // A source tag that no page carries is a success with nothing rewritten, not an error.
  TagRewrite none = rewrite_tags(ctx, pages, op(kRename, "nowhere", "x"));
  EXPECT_TRUE(none.rewritten.empty());
  EXPECT_FALSE(none.error);

  TagRewrite renamed = rewrite_tags(ctx, pages, op(kRename, "Work", "job"));
  ASSERT_EQ(renamed.rewritten.size(), 1u);
  // The list was Work, " work", work. After the rename it is sorted by bytes, so the space comes
  // before "job".
  EXPECT_EQ(renamed.rewritten[0].meta.tags, (Tags{" work", "job", "work"}));  // exact: only "Work"
  EXPECT_EQ(v.read("c.md"), untouched);

  std::filesystem::remove(v.root() / "a.md");  // vanished after loading: the run stops there
  // `pages` still lists a.md with its "work" tags, so the rewrite tries to open it. A missing file
  // is a real error and, unlike a refusal, ends the run.
  TagRewrite stopped = rewrite_tags(ctx, pages, op(kDelete, "work"));
  ASSERT_TRUE(stopped.error);
  EXPECT_EQ(stopped.error->message(), "page not found: a.md");
}

}  // namespace
}  // namespace sorvel
