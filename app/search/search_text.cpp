#include "app/search/search_text.h"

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

  std::string lowered_content = quernix::lower_case(content);
  std::string lowered_query = quernix::lower_case(query);
  std::string_view word = first_word(lowered_query);
  while (word.ends_with('*')) word.remove_suffix(1);

  std::size_t start = 0;
  if (!word.empty()) {
    if (auto hit = lowered_content.find(word); hit != std::string::npos) {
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
