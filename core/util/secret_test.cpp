/*
 * Checks that secrets change owner without leaving content behind, that comparison covers length
 * as well as bytes, and that random filling really writes.
 */
#include "core/util/secret.h"

#include <gtest/gtest.h>

#include "core/util/random.h"

namespace sorvel::core {
namespace {

TEST(SecretBytes, MoveLeavesTheSourceEmpty) {
  SecretBytes a(std::vector<std::uint8_t>{1, 2, 3});
  SecretBytes b = std::move(a);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(b.size(), 3u);
  EXPECT_EQ(b[2], 3);
  SecretBytes c(4);
  // The target already owns four bytes, so this covers assignment over a live buffer.
  c = std::move(b);
  EXPECT_EQ(c.size(), 3u);
  EXPECT_TRUE(b.empty());
  SecretBytes d = c.clone();
  EXPECT_TRUE(constant_time_eq(c.span(), d.span()));
}

TEST(SecretString, TakeZeroesTheSource) {
  std::string source = "short";  // held in the string's own buffer, so it is copied
  // Still valid after `take`, since a short string's characters stay inside `source` itself.
  const char* buf = source.data();
  SecretString s = SecretString::take(source);
  EXPECT_EQ(s.view(), "short");
  EXPECT_TRUE(source.empty());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(buf[i], '\0');
  SecretString t = std::move(s);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(t.view(), "short");
}

TEST(ConstantTimeEq, ComparesContentAndLength) {
  EXPECT_TRUE(constant_time_eq("abc", "abc"));
  EXPECT_FALSE(constant_time_eq("abc", "abd"));
  EXPECT_FALSE(constant_time_eq("abc", "ab"));
  EXPECT_TRUE(constant_time_eq("", ""));
}

TEST(Random, FillsTheWholeBuffer) {
  std::vector<std::uint8_t> a(64), b(64);
  ASSERT_TRUE(fill_random(a));
  ASSERT_TRUE(fill_random(b));
  // Both vectors start as zeros, so a fill that wrote nothing would leave them equal.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace sorvel::core
