#pragma once

// Document values: what a document holds per field, the pre-tokenized text with its JSON text
// form, the conversion of JSON values into document values, and the read-only view through
// which writers look at a value.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quernix/common/json.h"
#include "quernix/schema/schema.h"
#include "quernix/schema/term.h"
#include "quernix/schema/value_parse.h"
#include "quernix/tokenizer/tokenizer.h"

namespace quernix {

struct PreTokenizedString {
  std::string text;
  std::vector<Token> tokens;
  bool operator==(const PreTokenizedString&) const = default;

  // The compact JSON text: {"text":...,"tokens":[{"offset_from":..,...}]}.
  std::string to_json() const;
  // Object or [text, tokens]; tokens as objects of five required keys or five-element arrays.
  // The failure carries no detail callers rely on.
  static std::expected<PreTokenizedString, json::Error> from_json(std::string_view text);
};

class OwnedValue {
 public:
  enum class Kind { Null, Str, PreTokStr, U64, I64, F64, Bool, Date, Facet, Bytes, Array, Object, IpAddr };
  using Array = std::vector<OwnedValue>;
  using Object = std::map<std::string, OwnedValue>;  // ascending byte order of keys

  OwnedValue() = default;
  static OwnedValue null() { return {}; }
  static OwnedValue str(std::string s) { return OwnedValue(Repr(std::in_place_index<1>, std::move(s))); }
  static OwnedValue pre_tok_str(PreTokenizedString p) {
    return OwnedValue(Repr(std::in_place_index<2>, std::move(p)));
  }
  static OwnedValue u64(std::uint64_t v) { return OwnedValue(Repr(std::in_place_index<3>, v)); }
  static OwnedValue i64(std::int64_t v) { return OwnedValue(Repr(std::in_place_index<4>, v)); }
  static OwnedValue f64(double v) { return OwnedValue(Repr(std::in_place_index<5>, v)); }
  static OwnedValue boolean(bool v) { return OwnedValue(Repr(std::in_place_index<6>, v)); }
  static OwnedValue date(DateTime v) { return OwnedValue(Repr(std::in_place_index<7>, v)); }
  static OwnedValue facet(Facet f) { return OwnedValue(Repr(std::in_place_index<8>, std::move(f))); }
  static OwnedValue bytes(std::vector<std::uint8_t> b) {
    return OwnedValue(Repr(std::in_place_index<9>, std::move(b)));
  }
  static OwnedValue array(Array a) { return OwnedValue(Repr(std::in_place_index<10>, std::move(a))); }
  static OwnedValue object(Object o) { return OwnedValue(Repr(std::in_place_index<11>, std::move(o))); }
  static OwnedValue ip_addr(Ipv6Addr a) { return OwnedValue(Repr(std::in_place_index<12>, a)); }

  // null -> Null, booleans -> Bool, integers -> I64 (signed range) or U64, other numbers -> F64,
  // strings that start with a digit and read as an RFC 3339 instant in range -> Date, other
  // strings -> Str, arrays -> Array, objects -> Object (a repeated key keeps its later value).
  // A value nested past the reader's limit becomes Null.
  static OwnedValue from_json(json::Value value);

  Kind kind() const { return static_cast<Kind>(repr_.index()); }
  const std::string* as_str() const { return std::get_if<1>(&repr_); }
  const PreTokenizedString* as_pre_tok_str() const { return std::get_if<2>(&repr_); }
  const std::uint64_t* as_u64() const { return std::get_if<3>(&repr_); }
  const std::int64_t* as_i64() const { return std::get_if<4>(&repr_); }
  const double* as_f64() const { return std::get_if<5>(&repr_); }
  const bool* as_bool() const { return std::get_if<6>(&repr_); }
  const DateTime* as_date() const { return std::get_if<7>(&repr_); }
  const Facet* as_facet() const { return std::get_if<8>(&repr_); }
  const std::vector<std::uint8_t>* as_bytes() const { return std::get_if<9>(&repr_); }
  const Array* as_array() const { return std::get_if<10>(&repr_); }
  const Object* as_object() const { return std::get_if<11>(&repr_); }
  const Ipv6Addr* as_ip_addr() const { return std::get_if<12>(&repr_); }

  // Equality compares doubles by bit pattern, so -0.0 and every NaN equal only themselves.
  bool operator==(const OwnedValue& other) const;

 private:
  using Repr = std::variant<std::monostate, std::string, PreTokenizedString, std::uint64_t,
                            std::int64_t, double, bool, DateTime, Facet, std::vector<std::uint8_t>,
                            Array, Object, Ipv6Addr>;
  explicit OwnedValue(Repr r) : repr_(std::move(r)) {}
  Repr repr_;
};

// A borrowed view of one value: a leaf, an array of values or an object of (key, value) entries
// in key order. It stays valid while the viewed value lives.
class ValueView {
 public:
  explicit ValueView(const OwnedValue& v) : value_(&v) {}
  OwnedValue::Kind kind() const { return value_->kind(); }
  const OwnedValue& value() const { return *value_; }

 private:
  const OwnedValue* value_;
};

inline ValueView as_value(const OwnedValue& v) { return ValueView(v); }

// The term type and 8-byte term image of an unsigned, signed, float, bool or date value (dates
// cut toward zero to whole seconds); nothing for the other kinds.
std::optional<std::pair<Type, std::uint64_t>> fixed_width_term_value(const OwnedValue& value);

struct FieldValue {
  Field field = 0;
  OwnedValue value;
  bool operator==(const FieldValue&) const = default;
};

struct Document {
  std::vector<FieldValue> field_values;  // in the order added; a field may repeat
  void add(Field field, OwnedValue value) { field_values.push_back({field, std::move(value)}); }
  bool operator==(const Document&) const = default;
};

}  // namespace quernix
