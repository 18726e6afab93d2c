#pragma once
// Column types, cardinalities and the order-keeping maps from every value type onto the unsigned
// 64-bit numbers that the columnar file stores. Range filters compare the stored numbers, so every
// map must keep order exactly.

#include <cstdint>
#include <cstring>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quernix::columnar {

enum class ColumnType : uint8_t {
  I64 = 0,
  U64 = 1,
  F64 = 2,
  Bytes = 3,
  Str = 4,
  Bool = 5,
  IpAddr = 6,
  DateTime = 7,
};
std::optional<ColumnType> column_type_from_code(uint8_t code);
std::string_view column_type_name(ColumnType type);  // "I64", "U64", ...

// Ordered: a maximum over cardinalities picks the widest.
enum class Cardinality : uint8_t { Full = 0, Optional = 1, Multivalued = 2 };

enum class NumericalType : uint8_t { I64 = 0, U64 = 1, F64 = 2 };
std::string_view numerical_type_name(NumericalType type);

struct NumericalValue {
  NumericalType type = NumericalType::U64;
  uint64_t bits = 0;  // two's complement for I64, IEEE-754 bits for F64

  static NumericalValue i64(int64_t v) { return {NumericalType::I64, static_cast<uint64_t>(v)}; }
  static NumericalValue u64(uint64_t v) { return {NumericalType::U64, v}; }
  static NumericalValue f64(double v) {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return {NumericalType::F64, b};
  }
  int64_t as_i64() const { return static_cast<int64_t>(bits); }
  double as_f64() const {
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  // "I64(-3)", "U64(7)", "F64(2.5)".
  std::string debug() const;
  bool operator==(const NumericalValue&) const = default;
};

// A date-time: signed nanoseconds since the Unix epoch, UTC.
struct DateTimeNanos {
  int64_t nanos = 0;
  auto operator<=>(const DateTimeNanos&) const = default;
};

using U128 = unsigned __int128;

// The order-keeping maps. to_u64(a) < to_u64(b) exactly when a < b.
template <class T>
struct MonotonicMap;

template <>
struct MonotonicMap<uint64_t> {
  static uint64_t to_u64(uint64_t v) { return v; }
  static uint64_t from_u64(uint64_t u) { return u; }
};
template <>
struct MonotonicMap<int64_t> {
  static uint64_t to_u64(int64_t v) { return static_cast<uint64_t>(v) ^ (uint64_t{1} << 63); }
  static int64_t from_u64(uint64_t u) { return static_cast<int64_t>(u ^ (uint64_t{1} << 63)); }
};
template <>
struct MonotonicMap<DateTimeNanos> {
  static uint64_t to_u64(DateTimeNanos v) { return MonotonicMap<int64_t>::to_u64(v.nanos); }
  static DateTimeNanos from_u64(uint64_t u) { return {MonotonicMap<int64_t>::from_u64(u)}; }
};
template <>
struct MonotonicMap<double> {
  static uint64_t to_u64(double v) {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return (b >> 63) != 0 ? ~b : b ^ (uint64_t{1} << 63);
  }
  static double from_u64(uint64_t u) {
    uint64_t b = (u >> 63) != 0 ? u ^ (uint64_t{1} << 63) : ~u;
    double d;
    std::memcpy(&d, &b, 8);
    return d;
  }
};
template <>
struct MonotonicMap<bool> {
  static uint64_t to_u64(bool v) { return v ? 1 : 0; }
  static bool from_u64(uint64_t u) { return u != 0; }
};
template <>
struct MonotonicMap<uint32_t> {
  static uint64_t to_u64(uint32_t v) { return v; }
  static uint32_t from_u64(uint64_t u) { return static_cast<uint32_t>(u); }
};

// The stored number of a recorded numerical value in a column settled to `column_type`.
// An F64 value in an integer column is a contract violation of the writer (panics).
uint64_t numerical_to_stored(NumericalValue value, NumericalType column_type);

// The column's key in the columnar file's directory: the name with every 0 byte replaced by '0',
// one 0 byte, the type code. The buffer is emptied first.
void prepare_column_key(std::string_view column_name, ColumnType type, std::vector<uint8_t>& key);

// IPv6 address bytes (network order) <-> the 128-bit number stored in columns.
U128 ip_to_u128(const std::array<uint8_t, 16>& address);
std::array<uint8_t, 16> u128_to_ip(U128 value);

}  // namespace quernix::columnar
