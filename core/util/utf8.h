#pragma once
// UTF-8 validation (overlongs, surrogates and code points above U+10FFFF are invalid).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel::core {

// Byte offset of the first invalid or truncated sequence, or nothing when the text is valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) { return !first_invalid_utf8(bytes); }

// The text with each maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace sorvel::core
