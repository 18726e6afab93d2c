/*
 * Decides which characters belong to a word and lower-cases text, using ICU's Unicode data, with a
 * quick path for classifying ASCII. Text is UTF-8 and is walked with next_code_point, which both
 * decodes the character and moves the caller's offset.
 */
#include "quernix/tokenizer/text_case.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace quernix {

bool is_alphanumeric(char32_t code) {
  auto c = static_cast<UChar32>(code);
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  // Outside ASCII, no character below U+00AA is alphabetic and none below U+00B2 is a number, so
  // these limits only save lookups.
  if (c >= 0xAA && u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  if (c >= 0xB2) {
    auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
  }
  return false;
}

char32_t next_code_point(std::string_view text, std::size_t& i) {
  UChar32 c;
  auto length = static_cast<int32_t>(text.size());
  auto pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, length, c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c);
}

void lower_case_into(std::string_view text, std::string& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<UChar32>(next_code_point(text, i));
    UChar src[2];
    int32_t src_len = 0;
    U16_APPEND_UNSAFE(src, src_len, c);
    UChar dst[8];
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale is the root one, so the result does not depend on the system's language.
    // U+0130 becomes two characters, i and U+0307.
    int32_t n = u_strToLower(dst, 8, src, src_len, "", &status);
    if (U_FAILURE(status) || n > 8) {
      n = src_len;
      std::copy(src, src + src_len, dst);
    }
    for (int32_t k = 0; k < n;) {
      UChar32 lc;
      U16_NEXT_UNSAFE(dst, k, lc);
      uint8_t buf[4];
      int32_t len = 0;
      U8_APPEND_UNSAFE(buf, len, lc);
      out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
    }
  }
}

}  // namespace quernix
