#pragma once
// UTF-8 validation (overlongs, surrogates and code points above U+10FFFF are invalid).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel::core {

// Byte offset of the first invalid or truncated sequence, or nothing when the text is valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) { return !first_invalid_utf8(bytes); }

inline constexpr char32_t kReplacementChar = 0xFFFD;
// U+FEFF as some editors put it at the start of a UTF-8 file.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// One character decoded at a byte offset. A valid sequence gives its code point and length; an
// invalid one gives `valid` false, U+FFFD and the length of its maximal invalid subpart (at
// least 1), so a walk never swallows the bytes that follow a bad lead byte.
struct Utf8Char {
  char32_t code;
  std::size_t size;
  bool valid;
};
// `i` must be below bytes.size().
Utf8Char decode_utf8(std::string_view bytes, std::size_t i);

// Length of the valid character that ends right before `end`, or 0 when none does.
std::size_t utf8_char_before(std::string_view bytes, std::size_t end);

// Appends the UTF-8 form of a code point (the caller gives a scalar value).
void append_utf8(std::string& out, char32_t c);

// The text with each maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace sorvel::core
