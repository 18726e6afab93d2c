#include "core/util/utf8.h"

#include <gtest/gtest.h>

namespace sorvel::core {
namespace {

TEST(Utf8, ReportsTheFirstBadSequence) {
  const std::pair<std::string_view, std::optional<std::size_t>> cases[] = {
      {"", std::nullopt},
      {"plain ascii", std::nullopt},
      {"gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x94\x91", std::nullopt},  // ü ß € 🔑
      {"ab\x80", 2},                          // lone continuation byte
      {"a\xC3", 1},                           // truncated two-byte sequence
      {"a\xE2\x82", 1},                       // truncated three-byte sequence
      {"\xC0\xAF", 0},                        // overlong "/"
      {"x\xE0\x80\xAF", 1},                   // overlong three-byte form
      {"ok\xED\xA0\x80", 2},                  // UTF-16 surrogate U+D800
      {"\xF4\x90\x80\x80", 0},                // above U+10FFFF
      {"\xF5\x80\x80\x80", 0},                // invalid lead byte
      {"abc\xFF", 3},
  };
  for (auto [text, pos] : cases) EXPECT_EQ(first_invalid_utf8(text), pos) << testing::PrintToString(text);
}

TEST(Utf8, LossyReplacesMaximalSubparts) {
  EXPECT_EQ(utf8_lossy("a\xE2\x82" "b"), "a\xEF\xBF\xBD" "b");       // one U+FFFD for E2 82
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");     // two bad bytes, two marks
  EXPECT_EQ(utf8_lossy("\xE2\x82\xAC"), "\xE2\x82\xAC");
}

}  // namespace
}  // namespace sorvel::core
