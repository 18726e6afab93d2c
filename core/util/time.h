#pragma once
// UTC instants and their text forms: RFC 3339 (written with "Z" or "+00:00" and a fraction of
// 3, 6 or 9 digits only when needed; read with any offset and converted to UTC) and the fixed
// strftime-style layouts the formats use ("%Y-%m-%d %H:%M:%S", "%Y-%m-%d-%H%M%S", ...).

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace sorvel::core {

// An instant as whole seconds since 1970-01-01T00:00:00Z plus nanoseconds (0..999'999'999).
// Seconds rather than a 64-bit nanosecond count, so years 0001 to 9999 all fit.
struct UtcTime {
  std::int64_t secs = 0;
  std::uint32_t nanos = 0;

  static UtcTime from_sys(std::chrono::system_clock::time_point tp);
  static UtcTime from_millis(std::int64_t ms);
  std::int64_t millis() const;  // floor
  std::chrono::system_clock::time_point to_sys() const;

  friend auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

UtcTime utc_now();

// How the UTC offset is written: the letter ("Z") or numerically ("+00:00", as the stores of
// the internal folder, the crash log and the memory ETag write it).
enum class UtcOffset { Z, Numeric };

// "2024-05-01T10:20:30Z", "2024-05-01T10:20:30.500Z", "...30.000001Z", "...30.000000001Z";
// with UtcOffset::Numeric "2024-05-01T10:20:30.500+00:00".
std::string format_rfc3339(UtcTime t, UtcOffset offset = UtcOffset::Z);
// Always with the given number of fraction digits (0, 3, 6 or 9).
std::string format_rfc3339_fixed(UtcTime t, int digits, UtcOffset offset = UtcOffset::Z);
// Strict RFC 3339: "T" or "t" between date and time, optional fraction of any length (digits
// past the ninth are dropped), "Z"/"z" or "+hh:mm"/"-hh:mm". Leap second 60 is refused.
std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text);

// strftime-style formatting in UTC for %Y %m %d %H %M %S %y %j %a %b %e %%, plus %3f/%6f/%9f
// for fraction digits.
std::string format_utc(UtcTime t, std::string_view pattern);

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
void civil_from_days(std::int64_t days, std::int64_t& y, unsigned& m, unsigned& d);

}  // namespace sorvel::core
