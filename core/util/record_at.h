#pragma once
// The record reader of record.h for callers that answer where a reading failed: the top-level
// field whose value was refused, and the position a reader stands at after a whole value.

#include <string>
#include <string_view>

#include "core/util/record.h"

namespace sorvel::core {

// `read_text_with`, naming in `failed_field` the field whose value was refused (left alone for
// a missing or doubled field, or a fault outside the members).
FieldError read_text_with_at(std::string_view text, const JsonReadOptions& opts,
                             const RecordSchema* schema,
                             FieldError (*read)(const nlohmann::json& v, void* out), void* out,
                             std::string& failed_field);

template <class T>
std::expected<T, std::string> read_json_text_at(std::string_view text, const JsonReadOptions& opts,
                                                std::string& failed_field) {
  T out{};
  const RecordSchema* schema = nullptr;
  if constexpr (JsonRecord<T>) schema = &T::record_schema();
  if (auto e = read_text_with_at(text, opts, schema, &read_into<T>, &out, failed_field))
    return std::unexpected(std::move(*e));
  return out;
}

// "line L column C" of the last character of the one value in `text` (trailing white space
// left out).
std::string value_end_position(std::string_view text);

}  // namespace sorvel::core
