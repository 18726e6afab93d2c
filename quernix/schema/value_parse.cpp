/*
 * Parses numbers, RFC 3339 date-times, Base64 and IP addresses from text, reporting failures as
 * error kinds rather than exceptions. Each parser must account for the whole input, so trailing
 * characters are an error. The date parser runs in two steps: parse_rfc3339_fields checks the
 * syntax and the ranges of the fields, then date_time_to_timestamp_nanos turns them into an
 * instant and checks that it fits. The small helpers at the top keep no state; the date helpers
 * advance a position owned by the caller.
 */
#include "quernix/schema/value_parse.h"

#include <arpa/inet.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace quernix {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns the 6-bit value of a symbol, or -1 for anything outside the alphabet, including '='.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Folds only a, and only ASCII letters, so b must be given in lower case.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// Reads exactly n digits at text[pos...].
bool read_fixed(std::string_view text, std::size_t& pos, int n, int& out) {
  // On failure neither pos nor out changes; a short text fails here before any character is read.
  if (pos + static_cast<std::size_t>(n) > text.size()) return false;
  int v = 0;
  for (int i = 0; i < n; ++i) {
    char c = text[pos + static_cast<std::size_t>(i)];
    if (!is_digit(c)) return false;
    v = v * 10 + (c - '0');
  }
  pos += static_cast<std::size_t>(n);
  out = v;
  return true;
}

// Consumes one character that must be a or, if given, b. A zero b means there is no alternative,
// so a NUL in the text does not match it.
bool expect(std::string_view text, std::size_t& pos, char a, char b = 0) {
  if (pos >= text.size()) return false;
  char c = text[pos];
  if (c != a && (b == 0 || c != b)) return false;
  ++pos;
  return true;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m indexes the table directly, so callers must have checked that it lies in 1..12.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end. January and February
  // therefore belong to the year before: 1970-01-01 is handled as year 1969, month index 10.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down. January of
  // year 0 gives y = -1, era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years, and 719468 moves the zero point to 1970-01-01. For
  // that date era is 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

DateTime DateTime::from_timestamp_micros(std::int64_t us) {
  std::int64_t n;
  if (__builtin_mul_overflow(us, std::int64_t{1000}, &n))
    n = us < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return DateTime{n};
}

std::string_view int_error_kind_name(IntErrorKind kind) {
  switch (kind) {
    case IntErrorKind::Empty:
      return "Empty";
    case IntErrorKind::InvalidDigit:
      return "InvalidDigit";
    case IntErrorKind::PosOverflow:
      return "PosOverflow";
    case IntErrorKind::NegOverflow:
      return "NegOverflow";
  }
  return "InvalidDigit";
}

std::expected<std::uint64_t, IntErrorKind> parse_u64(std::string_view text) {
  if (text.empty()) return std::unexpected(IntErrorKind::Empty);
  std::string_view digits = text[0] == '+' ? text.substr(1) : text;
  if (digits.empty()) return std::unexpected(IntErrorKind::InvalidDigit);
  std::uint64_t v = 0;
  // All characters are checked before any arithmetic, so a bad character is reported as
  // InvalidDigit even when the digits before it would already overflow.
  for (char c : digits) {
    if (!is_digit(c)) return std::unexpected(IntErrorKind::InvalidDigit);
  }
  for (char c : digits) {
    if (__builtin_mul_overflow(v, 10u, &v) ||
        __builtin_add_overflow(v, static_cast<std::uint64_t>(c - '0'), &v))
      return std::unexpected(IntErrorKind::PosOverflow);
  }
  return v;
}

std::expected<std::int64_t, IntErrorKind> parse_i64(std::string_view text) {
  if (text.empty()) return std::unexpected(IntErrorKind::Empty);
  bool negative = text[0] == '-';
  std::string_view digits = (text[0] == '+' || text[0] == '-') ? text.substr(1) : text;
  if (digits.empty()) return std::unexpected(IntErrorKind::InvalidDigit);
  for (char c : digits) {
    if (!is_digit(c)) return std::unexpected(IntErrorKind::InvalidDigit);
  }
  // Negative numbers are built by subtracting digits rather than negating at the end, because
  // -9223372036854775808 has no positive counterpart in 64 bits.
  std::int64_t v = 0;
  for (char c : digits) {
    int d = c - '0';
    if (__builtin_mul_overflow(v, 10, &v) ||
        (negative ? __builtin_sub_overflow(v, d, &v) : __builtin_add_overflow(v, d, &v)))
      return std::unexpected(negative ? IntErrorKind::NegOverflow : IntErrorKind::PosOverflow);
  }
  return v;
}

std::expected<double, FloatErrorKind> parse_f64(std::string_view text) {
  if (text.empty()) return std::unexpected(FloatErrorKind::Empty);
  bool negative = false;
  std::string_view body = text;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body = body.substr(1);
  }
  if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  // The sign is dropped for nan, so "-nan" and "nan" give the same value.
  if (equals_ignore_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // The syntax is checked by hand because std::from_chars is looser: it would accept a second
  // minus after the stripped sign, as in "+-1", and stop quietly after the 1 of "1e". Digits on
  // either side of the point count, so "1." and ".5" pass while "." fails.
  std::size_t i = 0, mantissa_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::unexpected(FloatErrorKind::Invalid);
  bool exponent_negative = false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) exponent_negative = body[i++] == '-';
    std::size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::unexpected(FloatErrorKind::Invalid);
  }
  if (i != body.size()) return std::unexpected(FloatErrorKind::Invalid);
  double v = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v,
                                   std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Rounded to nearest, a magnitude past the range is infinite and one below it is zero.
    v = exponent_negative ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::unexpected(FloatErrorKind::Invalid);
  }
  // Negating at the end keeps the sign of zero: "-0" yields -0.0.
  return negative ? -v : v;
}

std::expected<CalendarDateTime, DateParseError> parse_rfc3339_fields(std::string_view text) {
  const auto bad = std::unexpected(DateParseError::Invalid);
  CalendarDateTime dt;
  std::size_t p = 0;
  if (!read_fixed(text, p, 4, dt.year) || !expect(text, p, '-') ||
      !read_fixed(text, p, 2, dt.month) || !expect(text, p, '-') ||
      !read_fixed(text, p, 2, dt.day) || !expect(text, p, 'T', 't') ||
      !read_fixed(text, p, 2, dt.hour) || !expect(text, p, ':') ||
      !read_fixed(text, p, 2, dt.minute) || !expect(text, p, ':') ||
      !read_fixed(text, p, 2, dt.second))
    return bad;
  // The month is tested before days_in_month uses it as an index; the order of these conditions
  // matters.
  if (dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > days_in_month(dt.year, dt.month) ||
      dt.hour > 23 || dt.minute > 59 || dt.second > 59)
    return bad;
  if (p < text.size() && text[p] == '.') {
    ++p;
    std::size_t digits = 0;
    std::uint32_t frac = 0;
    while (p < text.size() && is_digit(text[p])) {
      // Digits past the ninth are consumed but dropped, which truncates the fraction and keeps
      // frac below 1000000000, within 32 bits.
      if (digits < 9) frac = frac * 10 + static_cast<std::uint32_t>(text[p] - '0');
      ++digits;
      ++p;
    }
    if (digits == 0) return bad;
    // Scales a short fraction to nanoseconds: ".5" reads as 5 and is multiplied by ten eight
    // times, giving 500000000.
    for (std::size_t k = digits; k < 9; ++k) frac *= 10;
    dt.nanosecond = frac;
  }
  // The zone is mandatory, so a text that ends after the seconds or the fraction is invalid.
  if (p >= text.size()) return bad;
  if (text[p] == 'Z' || text[p] == 'z') {
    ++p;
  } else if (text[p] == '+' || text[p] == '-') {
    int sign = text[p] == '-' ? -1 : 1;
    ++p;
    int oh = 0, om = 0;
    if (!read_fixed(text, p, 2, oh) || !expect(text, p, ':') || !read_fixed(text, p, 2, om) ||
        oh > 23 || om > 59)
      return bad;
    dt.offset_seconds = sign * (oh * 3600 + om * 60);
  } else {
    return bad;
  }
  if (p != text.size()) return bad;
  return dt;
}

// Expects fields already checked by parse_rfc3339_fields. The offset is subtracted to reach UTC,
// so 10:00 at +02:00 becomes 08:00. The fraction is added forward in time even before 1970:
// 1969-12-31T23:59:59.5Z is -1 second plus 500000000, or -500000000.
std::expected<std::int64_t, DateParseError> date_time_to_timestamp_nanos(const CalendarDateTime& dt) {
  // Whole seconds fit easily for four-digit years; only the nanosecond count can overflow.
  std::int64_t seconds = days_from_civil(dt.year, static_cast<unsigned>(dt.month),
                                         static_cast<unsigned>(dt.day)) * 86400 +
                         dt.hour * 3600 + dt.minute * 60 + dt.second - dt.offset_seconds;
  // In 128 bits, since the seconds of the earliest instants overflow before their fraction is
  // added back.
  __int128 nanos = static_cast<__int128>(seconds) * 1'000'000'000 + dt.nanosecond;
  if (nanos < std::numeric_limits<std::int64_t>::min() ||
      nanos > std::numeric_limits<std::int64_t>::max())
    return std::unexpected(DateParseError::OutOfRange);
  return static_cast<std::int64_t>(nanos);
}

std::expected<DateTime, DateParseError> parse_rfc3339(std::string_view text) {
  auto fields = parse_rfc3339_fields(text);
  if (!fields) return std::unexpected(fields.error());
  auto nanos = date_time_to_timestamp_nanos(*fields);
  if (!nanos) return std::unexpected(nanos.error());
  return DateTime{*nanos};
}

std::string Base64Error::debug() const {
  switch (kind) {
    case Base64ErrorKind::InvalidByte:
      return "InvalidByte(" + std::to_string(offset) + ", " + std::to_string(byte) + ")";
    case Base64ErrorKind::InvalidLength:
      return "InvalidLength(" + std::to_string(offset) + ")";
    case Base64ErrorKind::InvalidLastSymbol:
      return "InvalidLastSymbol(" + std::to_string(offset) + ", " + std::to_string(byte) + ")";
    case Base64ErrorKind::InvalidPadding:
      return "InvalidPadding";
  }
  return "InvalidPadding";
}

std::expected<std::vector<std::uint8_t>, Base64Error> decode_base64_strict(std::string_view text) {
  // At most two '=' are taken as padding; a third stays in body and is reported as an invalid
  // byte.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string_view body = text.substr(0, text.size() - padding);
  // Symbols are checked before lengths, so a bad character takes precedence over a wrong length or
  // missing padding, and the decoding loop can use base64_value without testing for -1.
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (base64_value(body[i]) < 0)
      return std::unexpected(Base64Error{Base64ErrorKind::InvalidByte, i, static_cast<std::uint8_t>(body[i])});
  }
  if (text.size() % 4 != 0) {
    // One symbol beyond a full group carries 6 bits, too few for a byte, so no padding could
    // complete it. "AAAAA" gives InvalidLength(5), while "AAA" only lacks its '=' and gives
    // InvalidPadding.
    if (body.size() % 4 == 1)
      return std::unexpected(Base64Error{Base64ErrorKind::InvalidLength, text.size(), 0});
    return std::unexpected(Base64Error{Base64ErrorKind::InvalidPadding, 0, 0});
  }
  // Padding is only allowed where the last group really is short.
  if (padding > 0 && body.size() % 4 == 1)
    return std::unexpected(Base64Error{Base64ErrorKind::InvalidByte, body.size(), '='});
  std::vector<std::uint8_t> out;
  out.reserve(body.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : body) {
    acc = (acc << 6) | static_cast<std::uint32_t>(base64_value(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      // Keeps just the bits not yet written, so acc stays small and ends up holding the unused
      // bits of the last symbol.
      acc &= (1u << bits) - 1;
    }
  }
  // "QQ==" leaves zero bits and decodes to the single byte 65; "QR==" yields the same byte with a
  // 1 left over and fails with InvalidLastSymbol(1, 82). An empty body leaves acc at 0, so the
  // subtraction below cannot wrap.
  if (acc != 0) {
    std::size_t last = body.size() - 1;
    return std::unexpected(
        Base64Error{Base64ErrorKind::InvalidLastSymbol, last, static_cast<std::uint8_t>(body[last])});
  }
  return out;
}

std::string_view addr_parse_error_text(AddrParseErrorKind kind) {
  switch (kind) {
    case AddrParseErrorKind::Ipv4:
      return "invalid IPv4 address syntax";
    case AddrParseErrorKind::Ipv6:
      return "invalid IPv6 address syntax";
    case AddrParseErrorKind::Ip:
      break;
  }
  return "invalid IP address syntax";
}

std::expected<std::array<std::uint8_t, 16>, AddrParseErrorKind> parse_ip_addr(std::string_view text) {
  // The error kind is chosen up front from the look of the text, independently of the parsing:
  // "1.2.3" fails as Ipv4, "1::zz" as Ipv6, and "host" or an empty text as Ip.
  AddrParseErrorKind failure = AddrParseErrorKind::Ip;
  if (text.find(':') != std::string_view::npos) {
    failure = AddrParseErrorKind::Ipv6;
  } else if (text.find('.') != std::string_view::npos &&
             text.find_first_not_of("0123456789.") == std::string_view::npos) {
    failure = AddrParseErrorKind::Ipv4;
  }
  std::string s(text);
  // inet_pton reads a C string and would stop at an embedded NUL, accepting an address followed by
  // further bytes.
  if (s.find('\0') != std::string::npos) return std::unexpected(failure);
  std::array<std::uint8_t, 16> v6{};
  unsigned char v4[4];
  if (::inet_pton(AF_INET, s.c_str(), v4) == 1) {
    // The array starts zeroed, so these two bytes and the four of the address complete the mapped
    // form ::ffff:a.b.c.d.
    v6[10] = 0xFF;
    v6[11] = 0xFF;
    for (int i = 0; i < 4; ++i) v6[12 + i] = v4[i];
    return v6;
  }
  if (::inet_pton(AF_INET6, s.c_str(), v6.data()) == 1) return v6;
  return std::unexpected(failure);
}

}  // namespace quernix
