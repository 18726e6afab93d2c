#include "core/sync/utf8_fault.h"

#include "core/util/utf8.h"

namespace sorvel::core {

std::optional<std::string> utf8_fault(std::string_view s) {
  auto at = first_invalid_utf8(s);
  if (!at) return std::nullopt;
  const std::size_t i = *at;
  const auto lead = static_cast<unsigned char>(s[i]);
  // The decoder's maximal invalid subpart: a sequence that began well and ran into the end of
  // the text is incomplete, any other stops at its first bad byte.
  const std::size_t bad = decode_utf8(s, i).size;
  if (lead >= 0xC2 && lead <= 0xF4 && i + bad == s.size())
    return "incomplete utf-8 byte sequence from index " + std::to_string(i);
  return "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " + std::to_string(i);
}

}  // namespace sorvel::core
