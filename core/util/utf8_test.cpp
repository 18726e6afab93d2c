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
  for (auto [text, pos] : cases)
    EXPECT_EQ(first_invalid_utf8(text), pos) << ::testing::PrintToString(text);
}

TEST(Utf8, LossyReplacesMaximalSubparts) {
  EXPECT_EQ(utf8_lossy("a\xE2\x82" "b"), "a\xEF\xBF\xBD" "b");       // one U+FFFD for E2 82
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");     // two bad bytes, two marks
  EXPECT_EQ(utf8_lossy("\xE2\x82\xAC"), "\xE2\x82\xAC");
}

TEST(Utf8, DecodesOneCharacterAndStepsOverBadBytesOnly) {
  const struct {
    std::string_view bytes;
    char32_t code;
    std::size_t size;
    bool valid;
  } cases[] = {
      {"A", 'A', 1, true},
      {"\xC3\xA9", 0xE9, 2, true},
      {"\xE2\x82\xAC", 0x20AC, 3, true},
      {"\xF0\x9F\x94\x91", 0x1F511, 4, true},
      {"\xC3\"", kReplacementChar, 1, false},      // a quote after a broken lead byte survives
      {"\xE2\x82\n", kReplacementChar, 2, false},  // so does a line feed
      {"\x80", kReplacementChar, 1, false},
      {"\xC0\xAF", kReplacementChar, 1, false},      // overlong
      {"\xED\xA0\x80", kReplacementChar, 1, false},  // surrogate
      {"\xF4\x90\x80\x80", kReplacementChar, 1, false},
  };
  for (const auto& c : cases) {
    Utf8Char got = decode_utf8(c.bytes, 0);
    EXPECT_EQ(got.code, c.code) << c.bytes;
    EXPECT_EQ(got.size, c.size) << c.bytes;
    EXPECT_EQ(got.valid, c.valid) << c.bytes;
  }
  EXPECT_EQ(utf8_char_before("a\xE2\x82\xAC", 4), 3u);
  EXPECT_EQ(utf8_char_before("a\x82\xAC", 3), 0u);
  EXPECT_EQ(utf8_char_before("ab", 2), 1u);
}

}  // namespace
}  // namespace sorvel::core
