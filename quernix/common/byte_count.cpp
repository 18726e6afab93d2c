/*
 * Turns raw numbers into text for messages: byte counts in decimal units, and nanoseconds since
 * 1970 into a UTC date and time. The two functions share no state; the date one splits its input
 * into days, seconds of the day and a fraction before it formats them.
 */
#include "quernix/common/byte_count.h"

#include <cstdio>

namespace quernix {

std::string ByteCount::text() const {
  struct Unit {
    uint64_t size;
    const char* name;
  };
  static constexpr Unit kUnits[] = {{1'000'000'000'000'000ull, "PB"},
                                    {1'000'000'000'000ull, "TB"},
                                    {1'000'000'000ull, "GB"},
                                    {1'000'000ull, "MB"},
                                    {1'000ull, "KB"}};
  // Units run from largest to smallest, so the first that fits wins. The choice comes before
  // rounding: 999,999 bytes stay in KB and print as "1000.00 KB".
  for (const Unit& u : kUnits) {
    if (bytes >= u.size) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.2f %s",
                    static_cast<double>(bytes) / static_cast<double>(u.size), u.name);
      return buf;
    }
  }
  return std::to_string(bytes) + " B";
}

namespace {
// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Counts days from 1 March of year 0, which puts the leap day at the end of a year; January and
  // February then move to the next year below.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += (m <= 2);
}
}  // namespace

std::string datetime_debug_text(int64_t nanos) {
  constexpr int64_t kNanosPerSec = 1'000'000'000;
  int64_t secs = nanos / kNanosPerSec;
  int64_t frac = nanos % kNanosPerSec;
  // Division truncates toward zero, so times before 1970 must borrow a second here and a day
  // below: -1 gives 1969-12-31T23:59:59.999999999Z.
  if (frac < 0) {
    frac += kNanosPerSec;
    secs -= 1;
  }
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                static_cast<long long>(y), m, d, static_cast<long long>(rem / 3600),
                static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60));
  std::string out = buf;
  if (frac != 0) {
    char fbuf[16];
    std::snprintf(fbuf, sizeof fbuf, "%09lld", static_cast<long long>(frac));
    std::string f = fbuf;
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  out += "Z";
  return out;
}

}  // namespace quernix
