#include "core/sync/utf8_fault.h"

#include "core/util/utf8.h"

namespace sorvel::core {

std::optional<std::string> utf8_fault(std::string_view s) {
  auto at = first_invalid_utf8(s);
  if (!at) return std::nullopt;
  const std::size_t i = *at;
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = b(i);
  std::size_t width = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                      : lead >= 0xF0 && lead <= 0xF4                       ? 4 : 0;
  if (width == 0) return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
  for (std::size_t k = 1; k < width; ++k) {
    if (i + k >= s.size()) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    unsigned char c = b(i + k);
    unsigned char lo = 0x80, hi = 0xBF;
    if (k == 1) {
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    }
    if (c < lo || c > hi)
      return "invalid utf-8 sequence of " + std::to_string(k) + " bytes from index " + std::to_string(i);
  }
  return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
}

}  // namespace sorvel::core
