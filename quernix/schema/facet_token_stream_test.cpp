/*
 * Compares the token texts of parsed facets with the expected prefixes, root first.
 */
#include "quernix/schema/facet_token_stream.h"

#include <gtest/gtest.h>

namespace quernix {
namespace {

using namespace std::string_literals;

TEST(FacetTokenStream, EveryPrefixRootFirst) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  };
  // The s suffix keeps the 0 bytes, where a plain literal would end.
  const Case cases[] = {
      {"/", {""}},
      {"/a/b", {"", "a", "a\0b"s}},
      {"/a/b/c", {"", "a", "a\0b"s, "a\0b\0c"s}},
      {"/a\\/b/c", {"", "a/b", "a/b\0c"s}},
  };
  for (const Case& c : cases) {
    const Facet facet = *Facet::from_text(c.text);
    FacetTokenStream stream(facet);
    std::vector<std::string> got;
    stream.process([&](const Token& t) { got.push_back(t.text); });
    EXPECT_EQ(got, c.tokens) << c.text;
    // An exhausted stream must keep returning false.
    EXPECT_FALSE(stream.advance());
  }
  // The slash inside a segment is escaped again for display.
  EXPECT_EQ(Facet::from_text("/a\\/b/c")->debug(), "Facet(/a\\/b/c)");
}

}  // namespace
}  // namespace quernix
