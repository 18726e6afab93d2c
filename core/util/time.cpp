/*
 * Converts between seconds since 1970 in UTC, calendar fields and text, without the C library's
 * time zone functions. Formatting goes through to_civil, which splits off the day and lets
 * civil_from_days find the date; parsing checks the fields and goes back through days_from_civil.
 * Division rounds down throughout, so times before 1970 keep a non-negative time of day and
 * non-negative nanoseconds.
 */
#include "core/util/time.h"

#include <fmt/core.h>

#include <cctype>

namespace sorvel::core {
namespace {

constexpr std::int64_t kDay = 86400;

// C++ division rounds towards zero, so an inexact quotient with differing signs is lowered by one.
// For -1 / 86400 that gives day -1 instead of 0, and to_civil is left with 86399 seconds, 23:59:59
// on 1969-12-31.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
  unsigned yday;  // 0-based
  unsigned wday;  // 0 = Sunday
};

Civil to_civil(std::int64_t secs) {
  std::int64_t days = floor_div(secs, kDay);
  std::int64_t rem = secs - days * kDay;
  Civil c{};
  civil_from_days(days, c.year, c.month, c.day);
  c.hour = static_cast<unsigned>(rem / 3600);
  c.minute = static_cast<unsigned>(rem % 3600 / 60);
  c.second = static_cast<unsigned>(rem % 60);
  c.yday = static_cast<unsigned>(days - days_from_civil(c.year, 1, 1));
  // `days % 7` lies between -6 and 6, and adding 11 makes it positive while shifting day 0 to 4,
  // Thursday. Day -1 gives 10 % 7 = 3, Wednesday.
  c.wday = static_cast<unsigned>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return c;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table directly.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Padding to nine digits first keeps leading zeros: 5,000,000 ns becomes "005000000", and three
// digits of it are "005". The rest is cut off, not rounded.
std::string fraction(std::uint32_t nanos, int digits) {
  std::string f = fmt::format("{:09}", nanos);
  return f.substr(0, static_cast<std::size_t>(digits));
}

// Four digits; a year outside 0 to 9999 also carries its sign ("-0001", "+10000"), which is
// what the readers of these texts expect.
std::string year_text(std::int64_t year) {
  if (year >= 0 && year <= 9999) return fmt::format("{:04}", year);
  return fmt::format("{:+05}", year);
}

}  // namespace

// Counts years from March, so a leap day falls at the end of the year and January and February
// belong to the year before. 1970-01-01 becomes year 1969, day 306: era 4, year 369 of the era,
// day 135080 of the era, and 4 * 146097 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil, with the same March-based years. Day 0 gives era 4, day 135080
// of it, year 369 and day of year 306; `mp` is then 10, which maps to January, and the year gains
// one to reach 1970.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

UtcTime UtcTime::from_sys(std::chrono::system_clock::time_point tp) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  std::int64_t secs = floor_div(ns, 1'000'000'000);
  return {secs, static_cast<std::uint32_t>(ns - secs * 1'000'000'000)};
}

// -1 ms becomes second -1 with 999,000,000 ns, and millis() turns that back into -1000 + 999 = -1.
UtcTime UtcTime::from_millis(std::int64_t ms) {
  std::int64_t secs = floor_div(ms, 1000);
  return {secs, static_cast<std::uint32_t>((ms - secs * 1000) * 1'000'000)};
}

std::int64_t UtcTime::millis() const { return secs * 1000 + nanos / 1'000'000; }

std::chrono::system_clock::time_point UtcTime::to_sys() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)));
}

UtcTime utc_now() { return UtcTime::from_sys(std::chrono::system_clock::now()); }

// Written digit by digit rather than formatted: the access log stamps every request with it.
std::string format_rfc3339_fixed(UtcTime t, int digits, UtcOffset offset) {
  const Civil c = to_civil(t.secs);
  std::string out;
  // The longest text with a four-digit year, nine fraction digits and "+00:00" takes 35
  // characters, so it is built without growing the string.
  out.reserve(36);
  // Fills from the right, padding with zeros; a value wider than `width` would lose its leading
  // digits.
  auto put = [&out](std::uint64_t value, int width) {
    char text[20];
    for (int i = width - 1; i >= 0; --i, value /= 10) text[i] = static_cast<char>('0' + value % 10);
    out.append(text, static_cast<std::size_t>(width));
  };
  if (c.year >= 0 && c.year <= 9999)
    put(static_cast<std::uint64_t>(c.year), 4);
  else
    out += year_text(c.year);
  out += '-';
  put(c.month, 2);
  out += '-';
  put(c.day, 2);
  out += 'T';
  put(c.hour, 2);
  out += ':';
  put(c.minute, 2);
  out += ':';
  put(c.second, 2);
  if (digits > 0) {
    out += '.';
    if (t.nanos < 1'000'000'000 && digits <= 9) {
      // For 3 digits the scale grows to 1,000,000, so 123,456,789 ns is written as 123, cut and
      // not rounded.
      std::uint64_t scale = 1;
      for (int i = digits; i < 9; ++i) scale *= 10;
      put(t.nanos / scale, digits);
    } else {
      out += fraction(t.nanos, digits);
    }
  }
  // The offset only chooses how UTC is spelled; the clock fields are the same either way.
  out += offset == UtcOffset::Z ? "Z" : "+00:00";
  return out;
}

std::string format_rfc3339(UtcTime t, UtcOffset offset) {
  int digits = 0;
  // Picks the shortest of 0, 3, 6 or 9 digits that loses nothing: 500,000,000 ns gives ".500",
  // while 1,500 ns needs all nine.
  if (t.nanos != 0) digits = t.nanos % 1'000'000 == 0 ? 3 : t.nanos % 1000 == 0 ? 6 : 9;
  return format_rfc3339_fixed(t, digits, offset);
}

std::expected<UtcTime, std::string> parse_rfc3339(std::string_view s) {
  std::size_t i = 0;
  // Moves `i` only when all `n` characters are digits, so fields have a fixed width and a sign is
  // refused.
  auto digits = [&](std::size_t n, std::int64_t& out) -> bool {
    if (i + n > s.size()) return false;
    out = 0;
    for (std::size_t k = 0; k < n; ++k) {
      char ch = s[i + k];
      if (ch < '0' || ch > '9') return false;
      out = out * 10 + (ch - '0');
    }
    i += n;
    return true;
  };
  auto expect = [&](char ch) {
    if (i < s.size() && s[i] == ch) return ++i, true;
    return false;
  };
  auto fail = [&](std::string_view what) {
    return std::unexpected(fmt::format("invalid RFC 3339 date-time: {}", what));
  };
  std::int64_t year, month, day, hour, minute, second;
  if (!digits(4, year) || !expect('-') || !digits(2, month) || !expect('-') || !digits(2, day))
    return fail("bad date");
  // The month is checked before the day because days_in_month uses it as an index.
  if (month < 1 || month > 12) return fail("month out of range");
  if (day < 1 || day > days_in_month(year, static_cast<unsigned>(month))) return fail("day out of range");
  if (i >= s.size() || (s[i] != 'T' && s[i] != 't')) return fail("missing time");
  ++i;
  if (!digits(2, hour) || !expect(':') || !digits(2, minute) || !expect(':') || !digits(2, second))
    return fail("bad time");
  if (hour > 23 || minute > 59 || second > 59) return fail("time out of range");
  std::uint32_t nanos = 0;
  if (expect('.')) {
    std::size_t start = i, scale = 100'000'000;
    // `scale` reaches 0 after nine digits, so further digits are consumed but add nothing. ".5"
    // gives 500,000,000.
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      nanos += static_cast<std::uint32_t>((s[i] - '0') * scale);
      scale /= 10;
      ++i;
    }
    if (i == start) return fail("empty fraction");
  }
  std::int64_t offset = 0;
  if (expect('Z') || expect('z')) {
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int sign = s[i] == '-' ? -1 : 1;
    ++i;
    std::int64_t oh, om;
    if (!digits(2, oh) || !expect(':') || !digits(2, om)) return fail("bad offset");
    if (oh > 23 || om > 59) return fail("offset out of range");
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return fail("missing offset");
  }
  // The offset is subtracted to reach UTC: 12:00:00+02:00 has offset 7200 and becomes 10:00:00.
  if (i != s.size()) return fail("trailing characters");
  std::int64_t secs = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kDay +
                      hour * 3600 + minute * 60 + second - offset;
  return UtcTime{secs, nanos};
}

std::string format_utc(UtcTime t, std::string_view p) {
  static constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  Civil c = to_civil(t.secs);
  std::string out;
  for (std::size_t i = 0; i < p.size(); ++i) {
    // A lone '%' at the end of the pattern is copied as it stands, which also keeps the read of
    // the next character in bounds.
    if (p[i] != '%' || i + 1 == p.size()) {
      out += p[i];
      continue;
    }
    char f = p[++i];
    switch (f) {
      case 'Y': out += year_text(c.year); break;
      // The second remainder keeps years below zero positive: year -1 gives 99.
      case 'y': out += fmt::format("{:02}", ((c.year % 100) + 100) % 100); break;
      case 'm': out += fmt::format("{:02}", c.month); break;
      case 'd': out += fmt::format("{:02}", c.day); break;
      case 'e': out += fmt::format("{:2}", c.day); break;
      case 'H': out += fmt::format("{:02}", c.hour); break;
      case 'M': out += fmt::format("{:02}", c.minute); break;
      case 'S': out += fmt::format("{:02}", c.second); break;
      case 'j': out += fmt::format("{:03}", c.yday + 1); break;
      case 'a': out += kWeekdays[c.wday]; break;
      case 'b': out += kMonths[c.month - 1]; break;
      case '%': out += '%'; break;
      case '3':
      case '6':
      case '9':
        // "%3f", "%6f" and "%9f" write that many fraction digits; without the 'f' the digit is
        // handled like an unknown letter and copied along with its '%'.
        if (i + 1 < p.size() && p[i + 1] == 'f') {
          out += fraction(t.nanos, f - '0');
          ++i;
          break;
        }
        [[fallthrough]];
      default:
        out += '%';
        out += f;
    }
  }
  return out;
}

}  // namespace sorvel::core
