#include "app/search/search_text.h"

#include <algorithm>

#include "core/pages/text.h"
#include "core/util/utf8.h"
#include "quernix/tokenizer/text_case.h"

namespace sorvel {
namespace {

constexpr std::size_t kLeadBytes = 50;
constexpr std::size_t kWindowBytes = 200;

bool is_continuation(std::string_view s, std::size_t i) {
  return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
}

std::string_view first_word(std::string_view text) {
  std::size_t i = 0;
  std::size_t begin = std::string_view::npos;
  while (i < text.size()) {
    auto ch = core::decode_utf8(text, i);
    bool space = ch.valid && core::is_unicode_space(ch.code);
    if (begin == std::string_view::npos) {
      if (!space) begin = i;
    } else if (space) {
      return text.substr(begin, i - begin);
    }
    i += ch.size;
  }
  return begin == std::string_view::npos ? std::string_view{} : text.substr(begin);
}

// Byte offset of the character with index `n`, or npos when the text is shorter.
std::size_t offset_of_char(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (i >= text.size()) return std::string_view::npos;
    i += core::decode_utf8(text, i).size;
  }
  return i < text.size() ? i : std::string_view::npos;
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += core::decode_utf8(text, i).size) ++n;
  return n;
}

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// What the engine's lower_case gives for `text`, appended to `out`. The engine maps one
// character at a time through ICU, which on long pages cost more than the search itself;
// ASCII is mapped here, the runs of other bytes by the engine. The engine's decoder never takes
// an ASCII byte into a longer sequence, so cutting at them changes nothing.
void append_lower_case(std::string_view text, std::string& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    for (; i < text.size() && is_ascii(text[i]); ++i)
      out += (text[i] >= 'A' && text[i] <= 'Z') ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    std::size_t j = i;
    while (j < text.size() && !is_ascii(text[j])) ++j;
    if (j > i) quernix::lower_case_into(text.substr(i, j - i), out);
    i = j;
  }
}

// The offset of the first `word` in the lower case of `content`, which is built in `lowered`
// only as far as that match: a hit near the top of a long page leaves the rest alone.
std::size_t find_lower_cased(std::string_view content, std::string_view word, std::string& lowered) {
  constexpr std::size_t kPiece = 4096;
  for (std::size_t i = 0; i < content.size();) {
    std::size_t end = std::min(i + kPiece, content.size());
    while (end < content.size() && !is_ascii(content[end])) ++end;
    // A match may start in the text already lowered and end in this piece.
    const std::size_t from = lowered.size() >= word.size() ? lowered.size() - word.size() + 1 : 0;
    append_lower_case(content.substr(i, end - i), lowered);
    if (auto hit = lowered.find(word, from); hit != std::string::npos) return hit;
    i = end;
  }
  return std::string::npos;
}

}  // namespace

std::vector<std::string> query_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  std::size_t begin = std::string_view::npos;
  while (i <= text.size()) {
    std::size_t at = i;
    bool word_char = false;
    if (i < text.size()) word_char = quernix::is_alphanumeric(quernix::next_code_point(text, i));
    if (word_char) {
      if (begin == std::string_view::npos) begin = at;
      continue;
    }
    if (begin != std::string_view::npos) {
      words.push_back(quernix::lower_case(text.substr(begin, at - begin)));
      begin = std::string_view::npos;
    }
    if (at == text.size()) break;
  }
  return words;
}

std::string build_snippet(std::string_view content, std::string_view query) {
  if (content.empty()) return {};
  const std::size_t len = content.size();

  std::string lowered_query = quernix::lower_case(query);
  std::string_view word = first_word(lowered_query);
  while (word.ends_with('*')) word.remove_suffix(1);

  std::size_t start = 0;
  if (!word.empty()) {
    std::string lowered_content;
    if (auto hit = find_lower_cased(content, word, lowered_content); hit != std::string::npos) {
      // Lower-casing can change byte lengths: find the same character in the original.
      std::size_t b = offset_of_char(content, count_chars(std::string_view(lowered_content).substr(0, hit)));
      if (b != std::string_view::npos) {
        start = b > kLeadBytes ? b - kLeadBytes : 0;
        while (is_continuation(content, start)) --start;
      }
    }
  }

  std::size_t end = std::min(start + kWindowBytes, len);
  while (is_continuation(content, end)) ++end;

  if (start > 0) {
    std::size_t i = start;
    while (i > 0) {
      std::size_t size = core::utf8_char_before(content, i);
      if (size == 0) size = 1;
      i -= size;
      auto ch = core::decode_utf8(content, i);
      if (ch.valid && core::is_unicode_space(ch.code)) {
        start = i + ch.size;
        break;
      }
    }
  }
  for (std::size_t i = end; i < len;) {
    auto ch = core::decode_utf8(content, i);
    if (ch.valid && core::is_unicode_space(ch.code)) {
      end = i;
      break;
    }
    i += ch.size;
  }

  std::string snippet;
  if (start > 0) snippet += "...";
  snippet += core::trim_unicode(content.substr(start, end - start));
  if (end < len) snippet += "...";
  return snippet;
}

}  // namespace sorvel
