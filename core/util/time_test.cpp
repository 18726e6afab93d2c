/*
 * Checks UTC instants against literal texts in both directions, and the clock that tests move by
 * hand. Tables pair an instant with its RFC 3339 text; most are formatted, parsed back and
 * compared, so writer and reader have to agree with the literal and not just with each other.
 * Further tests cover refused texts, years beyond four digits, the fixed layouts and millisecond
 * rounding. The tests share no state.
 */
#include "core/util/time.h"

#include <gtest/gtest.h>

#include "core/util/clock.h"

namespace sorvel::core {
namespace {

TEST(Rfc3339, WritesAFractionOnlyWhenNeeded) {
  // The fraction grows in groups of three digits: 120'000 ns is 120 µs, which three digits can't
  // hold, so six are written and the last zero stays (".000120").
  const std::pair<UtcTime, std::string_view> cases[] = {
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{1714558830, 0}, "2024-05-01T10:20:30Z"},
      {{1714558830, 500'000'000}, "2024-05-01T10:20:30.500Z"},
      {{1714558830, 1'000}, "2024-05-01T10:20:30.000001Z"},
      {{1714558830, 120'000}, "2024-05-01T10:20:30.000120Z"},
      {{1714558830, 1}, "2024-05-01T10:20:30.000000001Z"},
      {{-1, 0}, "1969-12-31T23:59:59Z"},
      {{951782400, 0}, "2000-02-29T00:00:00Z"},
      {{253402300799, 999'999'999}, "9999-12-31T23:59:59.999999999Z"},
      {{-62135596800, 0}, "0001-01-01T00:00:00Z"},
  };
  for (auto [t, text] : cases) {
    EXPECT_EQ(format_rfc3339(t), text);
    // The written text must also read back to the identical instant, down to the nanosecond.
    auto back = parse_rfc3339(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, t) << text;
  }
}

TEST(Rfc3339, ReadsAnyOffsetAsUtc) {
  // An offset is subtracted to reach UTC: 05:50:30.25 at -04:30 is 05:50:30.25 plus 4 h 30 min, so
  // 10:20:30.250. The +01:00 case crosses midnight backwards into the previous year.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2024-05-01T12:20:30+02:00", "2024-05-01T10:20:30Z"},
      {"2024-05-01T05:50:30.25-04:30", "2024-05-01T10:20:30.250Z"},
      {"2024-01-01T00:30:00+01:00", "2023-12-31T23:30:00Z"},
      {"2024-05-01t10:20:30z", "2024-05-01T10:20:30Z"},
      {"2024-05-01T10:20:30.1234567891Z", "2024-05-01T10:20:30.123456789Z"},
      {"2024-05-01T10:20:30-00:00", "2024-05-01T10:20:30Z"},
  };
  for (auto [in, utc] : cases) {
    auto t = parse_rfc3339(in);
    // The assertion stops the test before a failed result is dereferenced; the error text is
    // fetched only when it fails.
    ASSERT_TRUE(t) << in << ": " << t.error();
    EXPECT_EQ(format_rfc3339(*t), utc) << in;
  }
}

// The numeric form of the stores, the crash log and the memory ETag: the same fraction rule,
// "+00:00" for the letter; it reads back as the same instant, and so does every offset with a
// fraction of 0 to 9 digits.
TEST(Rfc3339, NumericOffsetFormAndEveryOffsetAndFractionLength) {
  // Nanoseconds count forwards even before 1970, so {-1, 1} is one nanosecond after 23:59:59, not
  // before it.
  const std::pair<UtcTime, std::string_view> written[] = {
      {{1738315800, 0}, "2025-01-31T09:30:00+00:00"},
      {{1738315800, 123'000'000}, "2025-01-31T09:30:00.123+00:00"},
      {{1738315800, 123'456'000}, "2025-01-31T09:30:00.123456+00:00"},
      {{1738315800, 123'456'789}, "2025-01-31T09:30:00.123456789+00:00"},
      {{-1, 1}, "1969-12-31T23:59:59.000000001+00:00"},
  };
  for (auto [t, text] : written) {
    EXPECT_EQ(format_rfc3339(t, UtcOffset::Numeric), text);
    EXPECT_EQ(parse_rfc3339(text), t) << text;
  }
  // 5'000'000 ns would fit in three digits (".005"); the fixed form pads it to the six asked for.
  EXPECT_EQ(format_rfc3339_fixed({1738315800, 5'000'000}, 6, UtcOffset::Numeric),
            "2025-01-31T09:30:00.005000+00:00");

  // Each local time is 09:30:00 UTC moved by its offset, such as 04:00:00 for -05:30, so every row
  // must give the same seconds.
  const std::string_view offsets[][2] = {
      {"Z", "09:30:00"}, {"+00:00", "09:30:00"}, {"+02:00", "11:30:00"}, {"-05:30", "04:00:00"}};
  const std::string_view fraction = "123456789";
  for (auto [offset, local] : offsets) {
    for (std::size_t digits = 0; digits <= 9; ++digits) {
      std::string text = "2025-01-31T" + std::string(local);
      if (digits > 0) text += "." + std::string(fraction.substr(0, digits));
      text += offset;
      auto t = parse_rfc3339(text);
      ASSERT_TRUE(t) << text << ": " << t.error();
      std::uint32_t nanos = 0;
      // Missing digits count as zeros on the right: two digits, "12", make 120'000'000 ns.
      for (std::size_t k = 0; k < 9; ++k) nanos = nanos * 10 + (k < digits ? fraction[k] - '0' : 0);
      EXPECT_EQ(*t, (UtcTime{1738315800, nanos})) << text;
    }
  }
}

TEST(Rfc3339, RefusesMalformedTexts) {
  // Each text breaks one rule. 2023-02-29 needs the day checked against the month's real length in
  // that year, and the trailing blank shows that the whole text must be used up.
  for (std::string_view bad :
       {"", "2024-05-01", "2024-05-01T10:20:30", "2024-05-01 10:20:30Z", "2024-13-01T00:00:00Z",
        "2023-02-29T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T10:20:60Z",
        "2024-05-01T10:20:30.Z", "2024-05-01T10:20:30+0200", "2024-05-01T10:20:30Z ",
        "24-05-01T10:20:30Z", "2024-05-01T10:20:30+24:00"}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
}

// Years outside 0 to 9999 keep four digits and gain a sign; the page reader takes them back.
TEST(Rfc3339, YearsOutsideFourDigitsCarryASign) {
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {-1, "-0001-01-01T00:00:00Z"},      {0, "0000-01-01T00:00:00Z"},
      {9999, "9999-01-01T00:00:00Z"},     {10000, "+10000-01-01T00:00:00Z"},
      {-12345, "-12345-01-01T00:00:00Z"},
  };
  for (auto [year, text] : cases) {
    UtcTime t{days_from_civil(year, 1, 1) * 86400, 0};
    EXPECT_EQ(format_rfc3339(t), text);
    // The date part is cut from the expected text up to "T", sign included; midnight supplies the
    // six zeros.
    EXPECT_EQ(format_utc(t, "%Y-%m-%d-%H%M%S"),
              std::string(text.substr(0, text.find('T'))) + "-000000");
  }
}

TEST(FormatUtc, FixedLayouts) {
  UtcTime t{1714558830, 123'456'789};  // a Wednesday
  EXPECT_EQ(format_utc(t, "%Y-%m-%d %H:%M:%S"), "2024-05-01 10:20:30");
  EXPECT_EQ(format_utc(t, "%Y-%m-%d-%H%M%S"), "2024-05-01-102030");
  // Day 122 is 31 + 29 + 31 + 30 + 1 in a leap year. %e pads with a blank, hence two before the 1,
  // and %6f cuts rather than rounds, which would give 123457.
  EXPECT_EQ(format_utc(t, "%a %b %e %j %y %3f %6f %9f %%"), "Wed May  1 122 24 123 123456 123456789 %");
}

TEST(UtcTime, MillisecondsFloorBeforeTheEpoch) {
  // One millisecond before the epoch is second -1 plus 999'000'000 ns, as the nanoseconds can't be
  // negative.
  EXPECT_EQ(UtcTime::from_millis(-1), (UtcTime{-1, 999'000'000}));
  EXPECT_EQ((UtcTime{-1, 999'000'000}).millis(), -1);
  EXPECT_EQ(UtcTime::from_sys(UtcTime{5, 7}.to_sys()), (UtcTime{5, 7}));
}

TEST(ManualClock, MovesOnlyWhenAdvanced) {
  ManualClock clock(UtcTime{100, 0});
  auto s0 = clock.steady();
  EXPECT_EQ(clock.now(), (UtcTime{100, 0}));
  // 1500 ms carries into the seconds: 100 s becomes 101 s and 500'000'000 ns. The steady reading
  // is compared as a difference from its start.
  clock.advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(clock.now(), (UtcTime{101, 500'000'000}));
  EXPECT_EQ(clock.steady() - s0, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace sorvel::core
