#pragma once
// The description of the first UTF-8 fault of a byte string, in the wording the history and
// bundle messages carry: "invalid utf-8 sequence of N bytes from index I" or "incomplete
// utf-8 byte sequence from index I".

#include <optional>
#include <string>
#include <string_view>

namespace sorvel::core {

std::optional<std::string> utf8_fault(std::string_view bytes);

}  // namespace sorvel::core
