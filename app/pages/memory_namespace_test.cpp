/*
 * Runs validate_agent_namespace over a table of accepted and refused names and checks the kind and
 * exact message of each refusal.
 */
#include "app/pages/memory_namespace.h"

#include <gtest/gtest.h>

#include <string>

namespace sorvel {
namespace {

TEST(AgentNamespace, AcceptsOnlyShortAsciiWordsWithHyphensAndUnderscores) {
  constexpr std::string_view kLength =
      "invalid folder name: agent namespace must be 1-64 characters";
  constexpr std::string_view kChars =
      "invalid folder name: agent namespace must contain only alphanumeric, hyphens, and "
      "underscores";
  // 64 is the longest length accepted, 65 the first one refused.
  const std::string max(64, 'a'), over(65, 'a');
  const struct {
    std::string ns;
    std::string_view error;  // empty: accepted
  } cases[] = {
      {"a", ""},
      {"global", ""},
      {"my-project_2", ""},
      {"ABC-xyz_09", ""},
      {"_", ""},
      {max, ""},
      {"", kLength},
      {over, kLength},
      {over + " ", kLength},  // the length is judged first
      {"with space", kChars},
      {"dot.ted", kChars},
      {"slash/ed", kChars},
      {"..", kChars},
      {"caf\xc3\xa9", kChars},  // a non-ASCII letter
      {std::string("nul\0x", 5), kChars},
      {"tab\t", kChars},
      {std::string(32, '\xe2'), kChars},  // 32 bytes, not characters
  };
  // Names are passed with their full length, so the one with an embedded zero byte is judged as 5
  // bytes and not cut to "nul".
  for (const auto& c : cases) {
    auto r = validate_agent_namespace(c.ns);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.ns << ": " << r.error().message();
    } else {
      // ASSERT ends the test here, since error() must not be read from a result that holds a
      // value.
      ASSERT_FALSE(r) << c.ns;
      EXPECT_EQ(r.error().kind, core::PageError::Kind::InvalidFolderName) << c.ns;
      EXPECT_EQ(r.error().message(), c.error) << c.ns;
    }
  }
}

}  // namespace
}  // namespace sorvel
