#pragma once
// UTF-8 checks for the engine's texts read from disk (well-formed per the Unicode table: no
// overlongs, surrogates or code points past U+10FFFF).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quernix {

bool is_valid_utf8(std::string_view s);
inline bool is_valid_utf8(std::span<const uint8_t> s) {
  return is_valid_utf8(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
}

// Each maximal invalid subpart becomes one U+FFFD.
std::string utf8_lossy(std::string_view s);

}  // namespace quernix
