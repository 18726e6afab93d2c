#pragma once

// Strict readers of typed values in text: decimal integers, decimal floats, RFC 3339
// date-times, Base64 bytes and IP addresses. Shared by the JSON terms and the query parser,
// which must agree exactly.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quernix {

// Signed nanoseconds since 1970-01-01T00:00:00Z.
struct DateTime {
  std::int64_t nanos = 0;
  static DateTime from_timestamp_nanos(std::int64_t n) { return DateTime{n}; }
  static DateTime from_timestamp_micros(std::int64_t us);  // saturates outside the range
  std::int64_t into_timestamp_micros() const { return nanos / 1000; }  // toward zero
  auto operator<=>(const DateTime&) const = default;
};

enum class IntErrorKind { Empty, InvalidDigit, PosOverflow, NegOverflow };
std::string_view int_error_kind_name(IntErrorKind kind);  // "Empty", "InvalidDigit", ...

// An optional '+' then ASCII digits only.
std::expected<std::uint64_t, IntErrorKind> parse_u64(std::string_view text);
// An optional '+' or '-' then ASCII digits only.
std::expected<std::int64_t, IntErrorKind> parse_i64(std::string_view text);

enum class FloatErrorKind { Empty, Invalid };
// Optional sign; digits with optional fraction and exponent (at least one mantissa digit), or
// inf / infinity / nan in any case. No white space, no hexadecimal. Rounded to nearest.
std::expected<double, FloatErrorKind> parse_f64(std::string_view text);

// A calendar date-time with its UTC offset, as written.
struct CalendarDateTime {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  int offset_seconds = 0;  // east of UTC
};

enum class DateParseError { Invalid, OutOfRange };
// RFC 3339: YYYY-MM-DD, 'T', hh:mm:ss[.fraction], then 'Z' or +hh:mm / -hh:mm. Lower-case 't'
// and 'z' are accepted; a leap second (60) is not.
std::expected<CalendarDateTime, DateParseError> parse_rfc3339_fields(std::string_view text);
// The instant in nanoseconds; OutOfRange when it does not fit a signed 64-bit count (outside
// 1677-09-21T00:12:43.145224192Z .. 2262-04-11T23:47:16.854775807Z).
std::expected<std::int64_t, DateParseError> date_time_to_timestamp_nanos(const CalendarDateTime& dt);
// Both steps together.
std::expected<DateTime, DateParseError> parse_rfc3339(std::string_view text);

enum class Base64ErrorKind { InvalidByte, InvalidLength, InvalidLastSymbol, InvalidPadding };
struct Base64Error {
  Base64ErrorKind kind;
  std::size_t offset = 0;  // InvalidByte, InvalidLastSymbol; the length for InvalidLength
  std::uint8_t byte = 0;
  std::string debug() const;  // "InvalidByte(3, 45)", "InvalidLength(3)", "InvalidPadding"
};
// Standard alphabet; '=' padding to a multiple of four required; unused bits must be zero.
std::expected<std::vector<std::uint8_t>, Base64Error> decode_base64_strict(std::string_view text);

// Why an address text did not parse, with the standard address parser's messages: a text with a
// colon was meant as IPv6, one of digits and dots as IPv4; any other is no address at all.
enum class AddrParseErrorKind { Ip, Ipv4, Ipv6 };
// "invalid IP address syntax", "invalid IPv4 address syntax", "invalid IPv6 address syntax".
std::string_view addr_parse_error_text(AddrParseErrorKind kind);
// IPv4 dotted decimal (as its IPv4-mapped IPv6 form) or an IPv6 text form; the whole text. The
// 16 bytes are in network order.
std::expected<std::array<std::uint8_t, 16>, AddrParseErrorKind> parse_ip_addr(std::string_view text);

}  // namespace quernix
