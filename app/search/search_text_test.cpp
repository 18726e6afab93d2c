#include "app/search/search_text.h"

#include <gtest/gtest.h>

namespace sorvel {
namespace {

TEST(QueryWords, RunsOfLettersAndDigitsLowerCased) {
  using W = std::vector<std::string>;
  EXPECT_EQ(query_words("Wi-Fi"), (W{"wi", "fi"}));
  EXPECT_EQ(query_words("ÄRGER über 42x"), (W{"ärger", "über", "42x"}));
  EXPECT_EQ(query_words("--"), W{});
  EXPECT_EQ(query_words(""), W{});
  EXPECT_EQ(query_words("a\xff" "b"), (W{"a", "b"}));  // a bad byte only separates
}

TEST(Snippet, WindowAroundTheFirstMatch) {
  std::string filler;
  for (int i = 0; i < 30; ++i) filler += "word" + std::to_string(i % 10) + " ";  // 6 bytes each
  std::string content = filler + "needle and the rest of it " + filler;
  std::size_t at = content.find("needle");
  ASSERT_EQ(at, 180u);

  std::string s = build_snippet(content, "Needle other");
  // The window starts 50 bytes ahead of the match, then right after the white space before it.
  std::size_t raw_start = at - 50;
  std::size_t start = content.rfind(' ', raw_start - 1) + 1;
  std::size_t raw_end = raw_start + 200;
  std::size_t end = content.find(' ', raw_end);
  EXPECT_EQ(s, "..." + content.substr(start, end - start) + "...");
  EXPECT_TRUE(s.starts_with("...word"));
}

TEST(Snippet, Cases) {
  std::string long_text(150, 'x');
  long_text += " tail " + std::string(100, 'y') + " end";
  struct Case {
    const char* name;
    std::string content;
    std::string query;
    std::string snippet;
  };
  const Case cases[] = {
      {"empty content", "", "a", ""},
      {"match at byte 50 or earlier has no lead", std::string(40, 'a') + " hit b", "hit",
       std::string(40, 'a') + " hit b"},
      {"no match: from the start to white space past 200", long_text, "absent",
       long_text.substr(0, long_text.find(' ', 200)) + "..."},
      {"no white space after 200", std::string(300, 'z'), "q", std::string(200, 'z') + "..."},
      {"asterisks dropped; no white space before the window keeps its start",
       std::string(100, 'a') + " Finder here", "find**", "..." + std::string(49, 'a') + " Finder here"},
      {"short content, trimmed", "  some text  ", "text", "some text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_snippet(c.content, c.query), c.snippet);
  }
}

TEST(Snippet, CharactersThatChangeLengthWhenLowerCased) {
  // The ohm sign takes three bytes and its lower case two: the match is placed by its character
  // index on the original text, not by its byte offset in the lower-cased one.
  std::string ohms;
  for (int i = 0; i < 100; ++i) ohms += "\u2126";
  std::string content = ohms + " key rest";
  std::string expected = "...";
  for (int i = 0; i < 17; ++i) expected += "\u2126";
  EXPECT_EQ(build_snippet(content, "KEY"), expected + " key rest");
}

TEST(Snippet, MatchesDeepInLongPages) {
  // Long pages are lower-cased a piece at a time: a match across the cut at 4 KiB, or behind
  // thousands of characters that change length when lower-cased, is still placed exactly.
  std::string across = std::string(4090, 'a') + " NEEDLE tail";
  std::string mixed;
  for (int i = 0; i < 2000; ++i) mixed += "\u2126 ";  // 4 bytes each, 3 when lower-cased
  mixed += "Key rest";
  std::string upper_first =
      std::string(5000, 'b') + " Zeta " + std::string(150, 'c') + " " + std::string(5000, 'd') + " zeta";
  struct Case {
    const char* name;
    std::string content, query, snippet;
  };
  const Case cases[] = {
      {"across the cut", across, "needle", "..." + std::string(49, 'a') + " NEEDLE tail"},
      {"behind length-changing characters", mixed, "KEY", "..." + mixed.substr(7948)},
      {"the first match, in any case", upper_first, "zeta",
       "..." + std::string(49, 'b') + " Zeta " + std::string(150, 'c') + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_snippet(c.content, c.query), c.snippet);
  }
}

}  // namespace
}  // namespace sorvel
