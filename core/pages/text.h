#pragma once
// Text helpers shared by the page formats: Unicode white space (the White_Space property) and
// the one way page text is cut into lines.

#include <string>
#include <string_view>
#include <vector>

namespace sorvel::core {

bool is_unicode_space(char32_t c);

// Removes White_Space characters at the start, the end or both ends (UTF-8 aware; bytes that
// are not valid UTF-8 are never taken for white space).
std::string_view trim_start_unicode(std::string_view s);
std::string_view trim_end_unicode(std::string_view s);
inline std::string_view trim_unicode(std::string_view s) {
  return trim_end_unicode(trim_start_unicode(s));
}
bool contains_unicode_space(std::string_view s);

// Lines end at "\n", at "\r\n" and at a lone "\r" (which the editor and the preview's Markdown
// reader take for a line end too, so every reader of a page sees the same blocks); a last
// piece without a line end is a line; the empty piece after a final line end is not.
std::vector<std::string_view> split_lines(std::string_view text);

// One line of a text with the line end that followed it ("\r\n", "\r", "\n", or empty for a
// last line without one), both views into the text, and where the line begins.
struct TextLine {
  std::string_view text;
  std::string_view end;
  std::size_t begin = 0;
  std::size_t index = 0;  // among the text's lines, from 0
  std::size_t after() const { return begin + text.size() + end.size(); }
};
// The lines as split_lines cuts them, each with its line end.
std::vector<TextLine> split_lines_with_ends(std::string_view text);

// Where the next line end ("\n" or "\r") at or after `from` begins; npos when none. A plain
// scan: find_first_of("\r\n") looks each byte up in the set by a call of its own.
std::size_t find_line_end(std::string_view text, std::size_t from);

// Joins with "\n" between the pieces (no final "\n").
std::string join_lines(const std::vector<std::string_view>& lines);

}  // namespace sorvel::core
