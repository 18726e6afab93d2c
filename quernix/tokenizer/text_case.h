#pragma once
// The character classes and case mapping of the "default" analyser, for callers that must cut
// and compare text the way the index does (find-as-you-type words, snippets).

#include <cstddef>
#include <string>
#include <string_view>

namespace quernix {

// Letters (the Alphabetic property) and numbers (decimal digits, letter and other numbers).
bool is_alphanumeric(char32_t c);

// Decodes the character at offset i and moves i past it. A malformed sequence reads as U+FFFD
// and moves at least one byte, so no walk can stall on bad input.
char32_t next_code_point(std::string_view text, std::size_t& i);

// Appends each character's full lower-case mapping, character by character, so no context rule
// (final sigma) applies.
void lower_case_into(std::string_view text, std::string& out);
inline std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  lower_case_into(text, out);
  return out;
}

}  // namespace quernix
