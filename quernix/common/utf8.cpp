/*
 * Checks or repairs UTF-8 by stepping through the bytes with ICU's U8_NEXT, which advances the
 * index itself and yields a negative code point for an ill-formed sequence.
 */
#include "quernix/common/utf8.h"

#include <unicode/utf8.h>

namespace quernix {

bool is_valid_utf8(std::string_view s) {
  auto n = static_cast<int32_t>(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// Well-formed sequences are copied unchanged. The result can outgrow the reserved size, as a
// single bad byte becomes the three bytes of U+FFFD.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto n = static_cast<int32_t>(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  for (int32_t i = 0; i < n;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);  // on an ill-formed sequence, steps over its maximal subpart
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

}  // namespace quernix
