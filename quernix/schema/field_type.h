#pragma once

// The ten field types of a schema with their options records, and the JSON form of the options
// as written into and read back from the index metadata.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quernix/common/json.h"

namespace quernix {

enum class RecordOption : std::uint8_t { Basic = 0, Freq = 1, Position = 2 };

struct TextFieldIndexing {
  RecordOption record = RecordOption::Basic;
  bool fieldnorms = true;
  std::string tokenizer = "default";
  bool operator==(const TextFieldIndexing&) const = default;
};

// Off/on (Enabled), or on with the text normalised by a named fast-field analyser.
struct FastFieldTextOptions {
  bool enabled = false;
  std::optional<std::string> with_tokenizer;  // set: EnabledWithTokenizer
  bool is_on() const { return enabled || with_tokenizer.has_value(); }
  bool operator==(const FastFieldTextOptions&) const = default;
};

struct TextOptions {
  std::optional<TextFieldIndexing> indexing;
  bool stored = false;
  FastFieldTextOptions fast;
  bool coerce = false;
  bool operator==(const TextOptions&) const = default;
};

struct NumericOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  bool coerce = false;
  bool operator==(const NumericOptions&) const = default;
};

enum class DatePrecision : std::uint8_t { Seconds = 0, Milliseconds, Microseconds, Nanoseconds };

struct DateOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  DatePrecision precision = DatePrecision::Seconds;
  bool operator==(const DateOptions&) const = default;
};

struct FacetOptions {
  bool stored = false;
  bool operator==(const FacetOptions&) const = default;
};

struct BytesOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  bool operator==(const BytesOptions&) const = default;
};

struct JsonObjectOptions {
  bool stored = false;
  std::optional<TextFieldIndexing> indexing;
  FastFieldTextOptions fast;
  bool expand_dots_enabled = false;
  bool operator==(const JsonObjectOptions&) const = default;
};

struct IpAddrOptions {
  bool fast = false;
  bool stored = false;
  bool indexed = false;
  bool fieldnorms = false;
  bool operator==(const IpAddrOptions&) const = default;
};

// The order is part of the index format: term type codes are indexed by it.
enum class FieldTypeKind : std::uint8_t {
  Str = 0, U64, I64, F64, Bool, Date, Facet, Bytes, JsonObject, IpAddr
};

inline constexpr std::string_view kFieldTypeTags[] = {
    "text", "u64", "i64", "f64", "bool", "date", "facet", "bytes", "json_object", "ip_addr"};

struct FieldType {
  // Alternative i belongs to FieldTypeKind i.
  using Options = std::variant<TextOptions, NumericOptions, NumericOptions, NumericOptions,
                               NumericOptions, DateOptions, FacetOptions, BytesOptions,
                               JsonObjectOptions, IpAddrOptions>;
  Options options;

  static FieldType str(TextOptions o) { return {Options(std::in_place_index<0>, std::move(o))}; }
  static FieldType u64(NumericOptions o) { return {Options(std::in_place_index<1>, o)}; }
  static FieldType i64(NumericOptions o) { return {Options(std::in_place_index<2>, o)}; }
  static FieldType f64(NumericOptions o) { return {Options(std::in_place_index<3>, o)}; }
  static FieldType boolean(NumericOptions o) { return {Options(std::in_place_index<4>, o)}; }
  static FieldType date(DateOptions o) { return {Options(std::in_place_index<5>, o)}; }
  static FieldType facet(FacetOptions o) { return {Options(std::in_place_index<6>, o)}; }
  static FieldType bytes(BytesOptions o) { return {Options(std::in_place_index<7>, o)}; }
  static FieldType json_object(JsonObjectOptions o) {
    return {Options(std::in_place_index<8>, std::move(o))};
  }
  static FieldType ip_addr(IpAddrOptions o) { return {Options(std::in_place_index<9>, o)}; }

  FieldTypeKind kind() const { return static_cast<FieldTypeKind>(options.index()); }
  std::size_t type_index() const { return options.index(); }
  std::string_view tag() const { return kFieldTypeTags[options.index()]; }

  // The options of a numeric (u64, i64, f64, bool) field, or null for the other types.
  const NumericOptions* numeric_options() const;
  const TextOptions* text_options() const { return std::get_if<0>(&options); }
  const DateOptions* date_options() const { return std::get_if<5>(&options); }
  const FacetOptions* facet_options() const { return std::get_if<6>(&options); }
  const BytesOptions* bytes_options() const { return std::get_if<7>(&options); }
  const JsonObjectOptions* json_object_options() const { return std::get_if<8>(&options); }
  const IpAddrOptions* ip_addr_options() const { return std::get_if<9>(&options); }
  // The text indexing of a text or JSON object field, when present.
  const TextFieldIndexing* text_indexing() const;

  bool is_fast() const;
  bool is_indexed() const;
  // Whether the field's values enter the stored document.
  bool is_stored() const;

  bool operator==(const FieldType&) const = default;
};

// Reads the options value of a field of the given type index (0-9).
json::Result<FieldType> read_field_type_options(std::size_t type_index, const json::Value& options);

// The options object as written in the metadata (key order and omissions fixed).
json::Value field_type_options_json(const FieldType& type);

}  // namespace quernix
