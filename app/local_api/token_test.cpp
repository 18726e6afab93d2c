/*
 * Draws two tokens per scope, so the format and the freshness are checked on real output.
 */
#include "app/local_api/token.h"

#include <gtest/gtest.h>

namespace {

TEST(ApiToken, PrefixLengthAndFreshness) {
  for (auto [scope, prefix] : {std::pair{sorvel::TokenScope::Notes, "srvn_"},
                               std::pair{sorvel::TokenScope::Secrets, "srvs_"}}) {
    auto a = sorvel::generate_api_token(scope);
    auto b = sorvel::generate_api_token(scope);
    // 5 + 32 * 2 = 69; stopping here also keeps substr(5) in range.
    ASSERT_EQ(a.size(), 69u);
    EXPECT_TRUE(a.view().starts_with(prefix));
    EXPECT_EQ(a.view().substr(5).find_first_not_of("0123456789abcdef"), std::string_view::npos);
    EXPECT_NE(a.view(), b.view());
  }
}

}  // namespace
