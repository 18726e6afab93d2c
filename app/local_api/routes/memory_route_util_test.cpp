/*
 * Pins how titles are split into words and how alike two titles must be, the latter with memory
 * files in a temporary vault.
 */
#include "app/local_api/routes/memory_route_util.h"

#include <gtest/gtest.h>

#include "app/pages/test_vault.h"

namespace sorvel {
namespace {

TEST(MemoryTitles, WordsAndSimilarTitles) {
  using W = std::set<std::string>;
  EXPECT_EQ(title_words("Deploy process for the API"), (W{"api", "deploy", "process"}));
  // "x" and "1" are one byte long and "of" is a stop word. The set sorts by bytes, so "straße"
  // precedes the accented initials.
  EXPECT_EQ(title_words("ÉTÉ über-Straße, x 1 of"), (W{"straße", "été", "über"}));
  EXPECT_EQ(title_words("a of the I"), W{});
  EXPECT_EQ(title_words("日本語 メモ"), (W{"メモ", "日本語"}));

  testing::TempVault v;
  auto page = [](const std::string& title) {
    return testing::page_text("id-" + title, title, "b\n", "folder: ai/memory/ns\n");
  };
  v.write("ai/memory/ns/a.md", page("deploy process"));
  v.write("ai/memory/ns/b.md", page("Deploy Process Notes"));
  v.write("ai/memory/ns/c.md", page("unrelated"));
  v.write("ai/memory/ns/d.md", page("the of"));
  auto similar = find_similar_titles(v.root(), "ns", "API deploy process notes");
  ASSERT_TRUE(similar);
  // The query has four words. "deploy process" shares two: 3 * 2 >= 4 + 2 just passes. Capitals
  // sort first.
  EXPECT_EQ(*similar, (std::vector<std::string>{"Deploy Process Notes", "deploy process"}));
  EXPECT_TRUE(find_similar_titles(v.root(), "ns", "of the")->empty());
  EXPECT_TRUE(find_similar_titles(v.root(), "none", "deploy process")->empty());
  EXPECT_FALSE(find_similar_titles(v.root(), "bad/ns", "x"));
}

}  // namespace
}  // namespace sorvel
