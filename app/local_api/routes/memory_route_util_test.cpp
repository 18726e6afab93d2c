#include "app/local_api/routes/memory_route_util.h"

#include <gtest/gtest.h>

#include "app/pages/test_vault.h"

namespace sorvel {
namespace {

TEST(MemoryTitles, WordsAndSimilarTitles) {
  using W = std::set<std::string>;
  EXPECT_EQ(title_words("Deploy process for the API"), (W{"api", "deploy", "process"}));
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
  EXPECT_EQ(*similar, (std::vector<std::string>{"Deploy Process Notes", "deploy process"}));
  EXPECT_TRUE(find_similar_titles(v.root(), "ns", "of the")->empty());
  EXPECT_TRUE(find_similar_titles(v.root(), "none", "deploy process")->empty());
  EXPECT_FALSE(find_similar_titles(v.root(), "bad/ns", "x"));
}

TEST(MemorySections, SplitsOnlyOutsideFencesAndBlocks) {
  struct Case {
    const char* body;
    std::string preamble;
    std::vector<std::string> sections;
  } cases[] = {
      {"no sections\n", "no sections\n", {}},
      {"# Log\n## a\n1\n## b\n2", "# Log\n", {"## a\n1\n", "## b\n2"}},
      {"## a\n```\n## in fence\n```\n## b\n", "", {"## a\n```\n## in fence\n```\n", "## b\n"}},
      // A backtick line does not close a tilde fence.
      {"## a\n~~~\n## in\n```\n## b\n", "", {"## a\n~~~\n## in\n```\n## b\n"}},
      {"## a\n~~~\n## in\n~~~\n## b\n", "", {"## a\n~~~\n## in\n~~~\n", "## b\n"}},
      {"## a\n:::secret[K]\n## in\n:::\n## b\n",
       "",
       {"## a\n:::secret[K]\n## in\n:::\n", "## b\n"}},
      {"### x\n##y\n ## z\n", "### x\n##y\n ## z\n", {}},
  };
  for (const auto& c : cases) {
    auto s = split_memory_sections(c.body);
    EXPECT_EQ(s.preamble, c.preamble) << c.body;
    EXPECT_EQ(s.sections, c.sections) << c.body;
  }
}

}  // namespace
}  // namespace sorvel
