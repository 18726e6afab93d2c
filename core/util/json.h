#pragma once
// Strict JSON reading and exact JSON writing on top of nlohmann-json.
// Reading refuses duplicate object keys and nesting deeper than the limit, and keeps integers
// (signed and unsigned, exact to 64 bits) apart from floats. Writing never throws: invalid
// UTF-8 in a string is replaced by U+FFFD. Use nlohmann::ordered_json where key order is part
// of a format. Include this header only where JSON is handled: nlohmann is heavy.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/util/json_options.h"

namespace sorvel::core {

std::expected<nlohmann::json, JsonError> parse_json(std::string_view text,
                                                    JsonReadOptions opts = {});
std::expected<nlohmann::ordered_json, JsonError> parse_ordered_json(std::string_view text,
                                                                    JsonReadOptions opts = {});

// Compact ("{"a":1}") and pretty (two-space indent, ": " separators, no final newline).
std::string dump_compact(const nlohmann::json& v);
std::string dump_compact(const nlohmann::ordered_json& v);
std::string dump_pretty(const nlohmann::json& v);
std::string dump_pretty(const nlohmann::ordered_json& v);

// Line and column (1-based) of a byte offset in a text.
void line_column(std::string_view text, std::size_t offset, std::size_t& line,
                 std::size_t& column);

}  // namespace sorvel::core
