/*
 * Checks validation and lossy replacement on well-formed text and on malformed byte sequences.
 */
#include "quernix/common/utf8.h"

#include <gtest/gtest.h>

namespace quernix {
namespace {

TEST(QuernixUtf8, ValidityAndLossyReplacement) {
  EXPECT_TRUE(is_valid_utf8(std::string_view("gr\xC3\xBC\xC3\x9F \xF0\x9F\x94\x91")));
  for (std::string_view bad : {"\x80", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"})
    EXPECT_FALSE(is_valid_utf8(bad)) << testing::PrintToString(bad);
  // E2 82 starts a three-byte character cut short, so both bytes share one replacement.
  EXPECT_EQ(utf8_lossy("a\xE2\x82" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("ok"), "ok");
}

}  // namespace
}  // namespace quernix
