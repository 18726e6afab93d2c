#pragma once
// One reader for the JSON records of the program (settings, the internal stores, the hosted
// services' replies): a record is read from a JSON object through a table of its fields, with
// one rule set and one set of texts.
//   - Members in any order; keys the table does not name are skipped.
//   - A field given twice, also once under its name and once under its alias: "duplicate field
//     `x`". A parsed object has lost its duplicates, so this is seen where the members come as
//     written (`read_json_text` of a record, `read_record_members`).
//   - A required field absent: "missing field `x`", the first in table order.
//   - Strict values: "invalid type: {found}, expected {what}", and for a number out of range
//     "invalid value: {found}, expected {what}" ({found} as "integer `-1`", "floating point
//     `14.0`", "string \"x\"", "null", "boolean `true`", "sequence", "map"). Integers keep
//     their kinds: a u32 refuses 14.0, -1 and 4294967296; a float takes any number.
//   - A std::optional field reads null as absent; an optional field absent keeps the value the
//     record was built with.
//   - A record whose table says so may also be given as an array of its values in table order.
// The header stays light: JSON values are only declared here.
//
// A record type declares its table as `static const core::RecordSchema& record_schema();`,
// built from `field<&T::member>(...)`, and is then read with `read_json_value<T>` or
// `read_json_text<T>`, alone or inside other records, std::vector, std::optional and std::map.

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/util/json_options.h"

namespace sorvel::core {

// A failure text, or none.
using FieldError = std::optional<std::string>;

enum class Presence { Required, Optional };

struct RecordField {
  std::string_view name;
  Presence presence = Presence::Required;
  std::string_view alias;  // a second accepted name; empty for none
  FieldError (*read)(void* record, const nlohmann::json& value) = nullptr;
};

struct RecordSchema {
  std::string_view name;  // as type errors name the record: "struct SyncManifest"
  std::vector<RecordField> fields;
  bool accepts_array = false;  // the values in table order, as an array
};

template <class T>
concept JsonRecord = requires {
  { T::record_schema() } -> std::same_as<const RecordSchema&>;
};

// One member of an object as written: its key and its value.
struct JsonMember {
  std::string_view key;
  const nlohmann::json* value;
};

// The texts of the rule set, for readers of values the table cannot describe.
std::string invalid_type(const nlohmann::json& found, std::string_view expected);
std::string invalid_value(const nlohmann::json& found, std::string_view expected);

// The values of the readable kinds.
FieldError read_value(const nlohmann::json& v, std::string& out);
FieldError read_value(const nlohmann::json& v, bool& out);
FieldError read_value(const nlohmann::json& v, std::int32_t& out);
FieldError read_value(const nlohmann::json& v, std::int64_t& out);
FieldError read_value(const nlohmann::json& v, std::uint8_t& out);
FieldError read_value(const nlohmann::json& v, std::uint16_t& out);
FieldError read_value(const nlohmann::json& v, std::uint32_t& out);
FieldError read_value(const nlohmann::json& v, std::uint64_t& out);
FieldError read_value(const nlohmann::json& v, double& out);
FieldError read_value(const nlohmann::json& v, float& out);
FieldError read_value(const nlohmann::json& v, nlohmann::json& out);  // any value, kept as is
template <JsonRecord T>
FieldError read_value(const nlohmann::json& v, T& out);
template <class T>
FieldError read_value(const nlohmann::json& v, std::optional<T>& out);
template <class T>
FieldError read_value(const nlohmann::json& v, std::vector<T>& out);
template <class T>
FieldError read_value(const nlohmann::json& v, std::map<std::string, T>& out);

// One of a fixed set of words (an enumeration's wire words); `index` is its position. Other
// words: "unknown variant `x`, expected `a` or `b`" ("expected one of `a`, `b`, `c`").
FieldError read_word(const nlohmann::json& v, std::initializer_list<std::string_view> words,
                     std::size_t& index);

// A record from a value (an object, or an array where the table allows it) or from members as
// written.
FieldError read_record_value(const nlohmann::json& v, const RecordSchema& schema, void* out);
FieldError read_record_members(std::span<const JsonMember> members, const RecordSchema& schema,
                               void* out);
// Parses `text` (exactly one JSON value, white space around it) and reads it with `read`. For a
// record (`schema` set) the top-level members are read as written, so a field given twice is
// "duplicate field `x`"; values inside them are parsed with `opts`. A syntax error is the
// parser's text, with its line and column.
FieldError read_text_with(std::string_view text, const JsonReadOptions& opts,
                          const RecordSchema* schema,
                          FieldError (*read)(const nlohmann::json& v, void* out), void* out);

// A field of a record type, read with `read_value` of its type or with `Reader`
// (a `FieldError (*)(const nlohmann::json&, Type&)`).
template <auto Member, auto Reader = nullptr>
RecordField field(std::string_view name, Presence presence = Presence::Required,
                  std::string_view alias = {});

template <class T>
std::expected<T, std::string> read_json_value(const nlohmann::json& v);
template <class T>
std::expected<T, std::string> read_json_text(std::string_view text,
                                             const JsonReadOptions& opts = {});

// Implementation.

bool json_is_null(const nlohmann::json& v);
FieldError for_each_element(const nlohmann::json& v,
                            const std::function<FieldError(const nlohmann::json&)>& f);
FieldError for_each_member(
    const nlohmann::json& v,
    const std::function<FieldError(const std::string&, const nlohmann::json&)>& f);

template <class>
struct MemberPointer;
template <class C, class M>
struct MemberPointer<M C::*> {
  using Class = C;
  using Type = M;
};

template <JsonRecord T>
FieldError read_value(const nlohmann::json& v, T& out) {
  return read_record_value(v, T::record_schema(), &out);
}

template <class T>
FieldError read_value(const nlohmann::json& v, std::optional<T>& out) {
  if (json_is_null(v)) {
    out.reset();
    return std::nullopt;
  }
  T t{};
  if (auto e = read_value(v, t)) return e;
  out = std::move(t);
  return std::nullopt;
}

template <class T>
FieldError read_value(const nlohmann::json& v, std::vector<T>& out) {
  std::vector<T> items;
  auto e = for_each_element(v, [&](const nlohmann::json& item) -> FieldError {
    T t{};
    if (auto err = read_value(item, t)) return err;
    items.push_back(std::move(t));
    return std::nullopt;
  });
  if (e) return e;
  out = std::move(items);
  return std::nullopt;
}

template <class T>
FieldError read_value(const nlohmann::json& v, std::map<std::string, T>& out) {
  std::map<std::string, T> items;
  auto e =
      for_each_member(v, [&](const std::string& key, const nlohmann::json& item) -> FieldError {
        T t{};
        if (auto err = read_value(item, t)) return err;
        items.insert_or_assign(key, std::move(t));
        return std::nullopt;
      });
  if (e) return e;
  out = std::move(items);
  return std::nullopt;
}

template <auto Member, auto Reader>
RecordField field(std::string_view name, Presence presence, std::string_view alias) {
  using P = MemberPointer<decltype(Member)>;
  return RecordField{name, presence, alias,
                     [](void* record, const nlohmann::json& value) -> FieldError {
                       auto& target = static_cast<typename P::Class*>(record)->*Member;
                       if constexpr (std::is_same_v<decltype(Reader), std::nullptr_t>)
                         return read_value(value, target);
                       else
                         return Reader(value, target);
                     }};
}

template <class T>
FieldError read_into(const nlohmann::json& v, void* out) {
  return read_value(v, *static_cast<T*>(out));
}

template <class T>
std::expected<T, std::string> read_json_value(const nlohmann::json& v) {
  T out{};
  if (auto e = read_value(v, out)) return std::unexpected(std::move(*e));
  return out;
}

template <class T>
std::expected<T, std::string> read_json_text(std::string_view text, const JsonReadOptions& opts) {
  T out{};
  const RecordSchema* schema = nullptr;
  if constexpr (JsonRecord<T>) schema = &T::record_schema();
  if (auto e = read_text_with(text, opts, schema, &read_into<T>, &out))
    return std::unexpected(std::move(*e));
  return out;
}

}  // namespace sorvel::core
