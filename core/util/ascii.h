#pragma once
// ASCII-only case handling for protocol words (header names, host names, keys): bytes outside
// A to Z are left as they are.

#include <string>
#include <string_view>

namespace sorvel::core {

std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace sorvel::core
