#pragma once

// The byte form of a value of a field, as the inverted index stores it and queries look it up:
// field id (4 bytes big-endian), a type code letter, then the value bytes. Numbers are mapped
// so that byte order equals value order. Also the facet paths and the terms of JSON fields.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quernix/schema/field_type.h"
#include "quernix/schema/schema.h"
#include "quernix/schema/value_parse.h"

namespace quernix {

enum class Type : char {
  Str = 's', U64 = 'u', I64 = 'i', F64 = 'f', Bool = 'o',
  Date = 'd', Facet = 'h', Bytes = 'b', Json = 'j', IpAddr = 'p',
};
Type value_type(const FieldType& type);
std::string_view type_name(Type type);  // "Str", "U64", ...

using Ipv6Addr = std::array<std::uint8_t, 16>;  // network order
Ipv6Addr ipv4_mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);

// The order-preserving 64-bit images of the typed values.
std::uint64_t i64_to_u64(std::int64_t v);
std::int64_t u64_to_i64(std::uint64_t v);
std::uint64_t f64_to_u64(double v);
double u64_to_f64(std::uint64_t v);
// A date's term image: its timestamp cut toward zero to whole seconds, as i64_to_u64.
std::uint64_t date_term_u64(DateTime v);

struct FacetParseError {
  std::string text;
  std::string message() const { return "Failed to parse the facet string: '" + text + "'"; }
  bool operator==(const FacetParseError&) const = default;
};

// A facet path in encoded form: segments separated by byte 0; the root "/" is empty.
class Facet {
 public:
  Facet() = default;
  static std::expected<Facet, FacetParseError> from_text(std::string_view text);
  static Facet from_encoded(std::string encoded) { return Facet(std::move(encoded)); }
  const std::string& encoded() const { return encoded_; }
  std::string to_path_string() const;  // "/a/b", with '/' and '\' in segments escaped
  std::string debug() const { return "Facet(" + to_path_string() + ")"; }
  bool operator==(const Facet&) const = default;

 private:
  explicit Facet(std::string e) : encoded_(std::move(e)) {}
  std::string encoded_;
};

class Term {
 public:
  static constexpr std::size_t kHeaderLen = 5;

  Term() : bytes_(kHeaderLen, 0) {}  // field 0, type code 0
  static Term with_capacity(std::size_t value_capacity);
  static Term from_field_text(Field field, std::string_view text);
  static Term from_field_u64(Field field, std::uint64_t v);
  static Term from_field_i64(Field field, std::int64_t v);
  static Term from_field_f64(Field field, double v);
  static Term from_field_bool(Field field, bool v);
  // Cut toward zero to whole seconds.
  static Term from_field_date(Field field, DateTime v);
  static Term from_facet(Field field, const Facet& facet);
  static Term from_field_bytes(Field field, std::span<const std::uint8_t> bytes);
  static Term from_field_ip_addr(Field field, const Ipv6Addr& addr);

  Field field() const;
  Type typ() const { return static_cast<Type>(bytes_[4]); }
  bool is_empty() const { return bytes_.size() == kHeaderLen; }
  std::span<const std::uint8_t> value_bytes() const {
    return std::span(bytes_).subspan(kHeaderLen);
  }
  const std::vector<std::uint8_t>& serialized() const { return bytes_; }
  std::size_t len() const { return bytes_.size(); }

  // Building in place (JSON terms, query tokens).
  void set_field_and_type(Field field, Type type);
  void truncate(std::size_t len) { bytes_.resize(len); }
  void append_bytes(std::span<const std::uint8_t> b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  void append_text(std::string_view s);
  void append_u64_be(std::uint64_t v);
  std::vector<std::uint8_t>& bytes_mut() { return bytes_; }

  auto operator<=>(const Term&) const = default;
  // Term(field=2, type=Str, "hello"). A type code outside the ten is a fault of the caller
  // (terms from file data are never rendered): it stops with "The term has an invalid type code".
  std::string debug() const;

 private:
  std::vector<std::uint8_t> bytes_;
};

// Writes the path of a JSON term into a term buffer, then one typed value at a time.
class JsonTermWriter {
 public:
  // The buffer must be an empty term; a non-empty one is a fault of the caller.
  static JsonTermWriter from_field_and_json_path(Field field, std::string_view json_path,
                                                 bool expand_dots_enabled, Term& term);
  void push_path_segment(std::string_view segment);
  // Ends the path (byte 0) and appends the type code, dropping any earlier value.
  void close_path_and_set_type(Type type);
  Term& term() { return term_; }

 private:
  JsonTermWriter(Term& term, bool expand_dots) : term_(term), expand_dots_(expand_dots) {}
  Term& term_;
  std::vector<std::size_t> path_stack_{0};
  bool expand_dots_;
};

// The text as a typed JSON value (date-time, i64, u64, f64, bool, tried in that order), as a
// finished term; nothing (buffer unchanged) when the text is none of them.
std::optional<Term> convert_to_fast_value_and_get_term(JsonTermWriter& writer, std::string_view text);

}  // namespace quernix
