/*
 * Turns type codes, numbers, column names and IP addresses into the forms that columns store or
 * messages show. Conversions to stored numbers and keys keep order, so comparing the results
 * compares the originals.
 */
#include "quernix/columnar/column_type.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "quernix/common/error.h"

namespace quernix::columnar {

std::optional<ColumnType> column_type_from_code(uint8_t code) {
  // The limit is the highest ColumnType code and has to grow with the enum; 8 and above give
  // nullopt, not a value without a name.
  if (code > 7) return std::nullopt;
  return static_cast<ColumnType>(code);
}

std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::I64: return "I64";
    case ColumnType::U64: return "U64";
    case ColumnType::F64: return "F64";
    case ColumnType::Bytes: return "Bytes";
    case ColumnType::Str: return "Str";
    case ColumnType::Bool: return "Bool";
    case ColumnType::IpAddr: return "IpAddr";
    case ColumnType::DateTime: return "DateTime";
  }
  return "?";
}

std::string_view numerical_type_name(NumericalType type) {
  switch (type) {
    case NumericalType::I64: return "I64";
    case NumericalType::U64: return "U64";
    case NumericalType::F64: return "F64";
  }
  return "?";
}

namespace {
// Shortest text that reads back to the same double, with at least one digit after the point and
// exponent form for magnitudes of 1e16 and more or below 1e-4.
std::string float_text(double v) {
  // NaN and infinities must leave first: their printed text has no exponent part, which the
  // parsing below depends on.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  // 17 significant digits are enough to restore every double, so the loop ends with a faithful
  // text. For 2.5, one digit reads back as 2 and fails, and two digits succeed.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*e", precision - 1, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  // buf holds d.ddde±XX with the fewest digits.
  std::string sci(buf);
  size_t e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  int exponent = std::atoi(sci.c_str() + e + 1);
  bool negative = !mantissa.empty() && mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits.push_back(c);
  double mag = std::fabs(v);
  std::string out = negative ? "-" : "";
  // Zero is excluded because its magnitude is below 1e-4 and it would otherwise print as 0e0.
  if (v != 0 && (mag >= 1e16 || mag < 1e-4)) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    // g++ 12 -Wrestrict: a false report (memcpy overlap, char_traits.h) for literal + string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    out += "e" + std::to_string(exponent);
#pragma GCC diagnostic pop
    return out;
  }
  if (exponent >= 0) {
    std::string int_part, frac_part;
    // With no digits left for the fraction, zeros fill up to the point: 1500 has digits 15 and
    // exponent 3, giving 1500.0. With 25.75 the digits 2575 and exponent 1 split into 25 and 75.
    if (static_cast<int>(digits.size()) <= exponent + 1) {
      int_part = digits + std::string(exponent + 1 - digits.size(), '0');
      frac_part = "0";
    } else {
      int_part = digits.substr(0, exponent + 1);
      frac_part = digits.substr(exponent + 1);
    }
    return out + int_part + "." + frac_part;
  }
  // For 0.00025 the exponent is -4, so three zeros go before the digits 25.
  return out + "0." + std::string(-exponent - 1, '0') + digits;
}
}  // namespace

std::string NumericalValue::debug() const {
  switch (type) {
    case NumericalType::I64: return "I64(" + std::to_string(as_i64()) + ")";
    case NumericalType::U64: return "U64(" + std::to_string(bits) + ")";
    case NumericalType::F64: return "F64(" + float_text(as_f64()) + ")";
  }
  return "?";
}

uint64_t numerical_to_stored(NumericalValue value, NumericalType column_type) {
  switch (column_type) {
    case NumericalType::I64:
      if (value.type == NumericalType::F64) panic("internal error: entered unreachable code");
      // The bits are used as they are for a U64 value too, so it keeps its number only below 2^63.
      return value.bits ^ (uint64_t{1} << 63);
    case NumericalType::U64:
      if (value.type == NumericalType::F64) panic("internal error: entered unreachable code");
      return value.bits;
    case NumericalType::F64: {
      // Integers are converted by value, not by bits. Above 2^53 they round, so 2^53 + 1 gets the
      // same stored number as 2^53.
      double d = value.as_f64();
      if (value.type == NumericalType::I64) d = static_cast<double>(value.as_i64());
      if (value.type == NumericalType::U64) d = static_cast<double>(value.bits);
      return MonotonicMap<double>::to_u64(d);
    }
  }
  return 0;
}

void prepare_column_key(std::string_view column_name, ColumnType type, std::vector<uint8_t>& key) {
  key.clear();
  key.reserve(column_name.size() + 2);
  // With no 0 byte left in the name, the first 0 in the key marks its end. A name therefore sorts
  // before its own extensions, and the types of one name stay together.
  for (char c : column_name) key.push_back(c == '\0' ? uint8_t{'0'} : static_cast<uint8_t>(c));
  key.push_back(0);
  key.push_back(static_cast<uint8_t>(type));
}

U128 ip_to_u128(const std::array<uint8_t, 16>& address) {
  U128 v = 0;
  // The first byte ends up highest, so numeric order equals the byte order of addresses.
  for (uint8_t b : address) v = (v << 8) | b;
  return v;
}

std::array<uint8_t, 16> u128_to_ip(U128 value) {
  std::array<uint8_t, 16> out{};
  // Filling from the last byte backwards undoes ip_to_u128: the value 1 sets only out[15].
  for (int i = 15; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
  return out;
}

}  // namespace quernix::columnar
