/*
 * Replays a two-token value and an empty one, checking order, the panic before the first advance
 * and repeated reads past the end.
 */
#include "quernix/indexer/pre_tokenized_stream.h"

#include <gtest/gtest.h>

namespace quernix {
namespace {

TEST(PreTokenizedStream, ReplaysTheTokensInOrder) {
  PreTokenizedString value{"ab cd", {{0, 2, 0, "ab", 1}, {3, 5, 5, "cd", 2}}};
  PreTokenizedStream stream(value);
  EXPECT_THROW(stream.token(), Panic);
  const Token* first = stream.next();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->text, "ab");
  std::vector<Token> rest;
  stream.process([&](const Token& t) { rest.push_back(t); });
  EXPECT_EQ(rest, (std::vector<Token>{value.tokens[1]}));
  // process has used up the stream, and further calls must keep reporting the end.
  EXPECT_FALSE(stream.advance());
  EXPECT_EQ(stream.next(), nullptr);

  PreTokenizedStream empty(PreTokenizedString{"", {}});
  EXPECT_FALSE(empty.advance());
}

}  // namespace
}  // namespace quernix
