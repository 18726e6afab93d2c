/*
 * Checks how environment file text becomes name and value pairs, with one table row for each form
 * of line and the exact message for a rejected one, then checks line numbering on a longer text.
 */
#include "app/cli/run_inject.h"

#include <gtest/gtest.h>

namespace sorvel::cli {
namespace {

TEST(RunInject, EnvFileLines) {
  struct Case {
    std::string line;
    std::optional<std::pair<std::string, std::string>> pair;  // none: skipped
    std::string error;
  };
  // A row with neither pair nor error must parse to an empty list; an error, when given, decides
  // the outcome alone.
  const Case cases[] = {
      {"# comment", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"   ", std::nullopt, ""},
      {"export A=1", std::pair{"A", "1"}, ""},
      {"B = ' two '", std::pair{"B", " two "}, ""},
      {"C=\"x\"y\"", std::pair{"C", "x\"y"}, ""},
      {"C=\"abc", std::pair{"C", "\"abc"}, ""},
      {"D=", std::pair{"D", ""}, ""},
      {"KEY=value # note", std::pair{"KEY", "value # note"}, ""},
      {"1A=x", std::pair{"1A", "x"}, ""},
      {"K=\"\"", std::pair{"K", ""}, ""},
      {"K=\"", std::pair{"K", "\""}, ""},
      {"export\tA=1", std::nullopt, "f.env: line 1: 'export\tA' is not a valid variable name"},
      {"=1", std::nullopt, "f.env: line 1: '' is not a valid variable name"},
      {"  no equals sign\r", std::nullopt, "f.env: line 1: expected KEY=VALUE, got '  no equals sign'"},
  };
  for (const auto& c : cases) {
    auto r = parse_env_file(c.line, "f.env");
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.line;
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << c.line << r.error();
      if (c.pair) {
        ASSERT_EQ(r->size(), 1u) << c.line;
        EXPECT_EQ(r->front(), *c.pair) << c.line;
      } else {
        EXPECT_TRUE(r->empty()) << c.line;
      }
    }
  }
  // The comment, the blank line and the CRLF line all count, so the bad line is the fourth; the
  // valid `A=1` before it does not save the result.
  auto numbered = parse_env_file("# a\n\nA=1\r\nno equals sign\n", "f.env");
  EXPECT_EQ(numbered.error(), "f.env: line 4: expected KEY=VALUE, got 'no equals sign'");
}

}  // namespace
}  // namespace sorvel::cli
