/*
 * Pins the shape of generated API tokens, the hash and shortened hint derived from a token, and
 * the spellings in which scopes are accepted.
 */
#include "app/token/token.h"

#include <gtest/gtest.h>

namespace sorvel {
namespace {

TEST(ApiToken, PrefixLengthAndFreshness) {
  for (auto [scope, prefix] :
       {std::pair{ClientScope::Notes, "srvn_"}, std::pair{ClientScope::Secrets, "srvs_"}}) {
    auto made_a = generate_api_token(scope);
    auto made_b = generate_api_token(scope);
    ASSERT_TRUE(made_a && made_b);
    const auto& a = *made_a;
    const auto& b = *made_b;
    // Five prefix characters plus 64 hex digits make 69, which is why the hex check below starts
    // at offset 5.
    ASSERT_EQ(a.size(), 69u);
    EXPECT_TRUE(a.view().starts_with(prefix));
    EXPECT_EQ(a.view().substr(5).find_first_not_of("0123456789abcdef"), std::string_view::npos);
    EXPECT_NE(a.view(), b.view());
  }
}

TEST(ApiToken, HashIsTheHexSha256OfTheWholeToken) {
  EXPECT_EQ(token_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A hint never shows more than a quarter of its token.
TEST(ApiToken, HintShowsAtMostAQuarter) {
  // 5 + 60 + 4 = 69 characters, the length of a generated token.
  const std::string generated = "srvs_" + std::string(60, '0') + "beef";
  EXPECT_EQ(token_hint(generated), "srvs_\u2026beef");
  // A hint shows 9 characters, so 36 is the shortest length of which 9 is no more than a quarter;
  // 35 already gives the bare ellipsis.
  EXPECT_EQ(token_hint(std::string(36, 'a')), "aaaaa\u2026aaaa");
  for (std::size_t n : {0u, 8u, 9u, 20u, 35u}) EXPECT_EQ(token_hint(std::string(n, 'x')), "\u2026") << n;
}

TEST(ApiToken, ScopeWords) {
  EXPECT_EQ(parse_scope_word("notes"), ClientScope::Notes);
  EXPECT_EQ(parse_scope_word("Secrets"), std::nullopt);
  EXPECT_EQ(parse_scope_name("Secrets"), ClientScope::Secrets);
  EXPECT_EQ(parse_scope_name("Admin"), std::nullopt);
  EXPECT_EQ(unknown_scope_message("Notes"), "unknown scope 'Notes' \u2014 expected notes or secrets");
}

}  // namespace
}  // namespace sorvel
