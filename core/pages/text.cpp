/*
 * Trims and searches UTF-8 text for Unicode white space and cuts it into lines. The white-space
 * functions decode one character at a time through char_at and advance by its size, while both
 * line splitters build on find_line_end. The pieces are views into the caller's text, which must
 * outlive them; only join_lines builds a new string.
 */
#include "core/pages/text.h"

#include <cstdint>

#include "core/util/utf8.h"

namespace sorvel::core {
namespace {

// The code point at `i`; invalid bytes are never white space.
char32_t char_at(std::string_view s, std::size_t i, std::size_t& len) {
  Utf8Char c = decode_utf8(s, i);
  len = c.size;
  // 0xFFFFFFFF lies beyond the last code point, U+10FFFF, so it matches no range in
  // is_unicode_space.
  return c.valid ? c.code : 0xFFFFFFFF;
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_start_unicode(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 0;
    char32_t c = char_at(s, i, len);
    if (!is_unicode_space(c)) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view trim_end_unicode(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Steps back over a whole character, so a multi-byte space such as U+3000 is removed in one
    // piece.
    std::size_t len = utf8_char_before(s, end);
    if (len == 0) break;
    std::size_t l2 = 0;
    if (!is_unicode_space(char_at(s, end - len, l2))) break;
    end -= len;
  }
  return s.substr(0, end);
}

bool contains_unicode_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    if (is_unicode_space(char_at(s, i, len))) return true;
    i += len;
  }
  return false;
}

std::size_t find_line_end(std::string_view text, std::size_t from) {
  // Comparing bytes is enough: in UTF-8 neither value occurs inside a multi-byte character.
  for (std::size_t i = from; i < text.size(); ++i)
    if (text[i] == '\n' || text[i] == '\r') return i;
  return std::string_view::npos;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Stopping at the end of the text means "a\n" gives one line and an empty text none, while
  // "\n\n" gives two empty lines.
  while (start < text.size()) {
    std::size_t end = find_line_end(text, start);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, end - start));
    // "\r\n" counts as one line end: in "a\r\nb" end is 1 and the next line starts at 3. The
    // bounds check covers a "\r" as the last byte.
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return out;
}

std::vector<TextLine> split_lines_with_ends(std::string_view text) {
  std::vector<TextLine> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = find_line_end(text, start);
    if (end == std::string_view::npos) {
      // The empty line end still points into the text, at its very end. out.size() is read before
      // the push, so it is this line's index.
      out.push_back({text.substr(start), text.substr(text.size()), start, out.size()});
      break;
    }
    const std::size_t eol =
        text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
    out.push_back({text.substr(start, end - start), text.substr(end, eol), start, out.size()});
    start = end + eol;
  }
  return out;
}

std::string join_lines(const std::vector<std::string_view>& lines) {
  std::size_t total = 0;
  for (auto l : lines) total += l.size() + 1;
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

}  // namespace sorvel::core
