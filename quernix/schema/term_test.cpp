/*
 * Checks the term layout byte by byte, the order of terms against the order of values, the
 * encoding of facets and JSON paths, and the text parsers that typed JSON values rely on. Several
 * tests run a table of cases through one loop. Expected bytes are mostly spelled out with
 * term_bytes_of, term_text and cat instead of coming from the factories, so a change of the stored
 * format shows up as a failure.
 */
#include "quernix/schema/term.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace quernix {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes ints so that type letters, small numbers and values such as 0xFF can share one list; each
// is then cut to a byte.
Bytes term_bytes_of(std::initializer_list<int> v) {
  Bytes out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes term_text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Term, ByteFormsOfEveryType) {
  const Bytes f1 = term_bytes_of({0, 0, 0, 1});
  struct Case {
    Term term;
    Bytes expected;
  };
  // The images can be worked out by hand. For i64 -1 the flipped sign bit leaves 0x7F and seven
  // 0xFF; -1.0 is 0xBFF0... with all bits inverted. A date of 1.9 s is cut to 1'000'000'000 ns,
  // 0x3B9ACA00, under a flipped sign bit, and -0.5 s gives the same term as 0.
  const Case cases[] = {
      {Term::from_field_text(1, "hello"), cat(cat(f1, term_text("s")), term_text("hello"))},
      {Term::from_field_u64(1, 5), cat(f1, term_bytes_of({'u', 0, 0, 0, 0, 0, 0, 0, 5}))},
      {Term::from_field_i64(1, -1),
       cat(f1, term_bytes_of({'i', 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))},
      {Term::from_field_i64(1, 0), cat(f1, term_bytes_of({'i', 0x80, 0, 0, 0, 0, 0, 0, 0}))},
      {Term::from_field_f64(1, 1.0), cat(f1, term_bytes_of({'f', 0xBF, 0xF0, 0, 0, 0, 0, 0, 0}))},
      {Term::from_field_f64(1, -1.0),
       cat(f1, term_bytes_of({'f', 0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))},
      {Term::from_field_bool(1, true), cat(f1, term_bytes_of({'o', 0, 0, 0, 0, 0, 0, 0, 1}))},
      {Term::from_field_date(1, DateTime{-500'000'000}),
       Term::from_field_date(1, DateTime{0}).serialized()},
      {Term::from_field_date(1, DateTime{1'900'000'000}),
       cat(f1, term_bytes_of({'d', 0x80, 0, 0, 0, 0x3B, 0x9A, 0xCA, 0}))},
      {Term::from_field_ip_addr(1, ipv4_mapped(10, 0, 0, 1)),
       cat(f1, term_bytes_of({'p', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 1}))},
      {Term::from_field_bytes(1, term_bytes_of({0, 0xFF})), cat(f1, term_bytes_of({'b', 0, 0xFF}))},
      {Term(), term_bytes_of({0, 0, 0, 0, 0})},
  };
  for (const auto& c : cases) EXPECT_EQ(c.term.serialized(), c.expected);
  EXPECT_EQ(Term::from_field_date(1, DateTime{0}).typ(), Type::Date);
}

// Byte order of the terms of one field must be the order of their values.
template <class T, class Make>
void expect_order_preserved(std::vector<T> values, Make make) {
  // Once the values are sorted, comparing neighbours is enough, because byte order is transitive.
  std::sort(values.begin(), values.end());
  for (std::size_t i = 1; i < values.size(); ++i) {
    auto a = make(values[i - 1]).serialized();
    auto b = make(values[i]).serialized();
    // Equal values normally give equal bytes, which EXPECT_LT would reject. -0.0 and 0.0 also
    // compare equal but have different images, and the sort may leave them in either order.
    if (values[i - 1] == values[i]) continue;
    EXPECT_LT(a, b) << "between values " << i - 1 << " and " << i;
  }
}

TEST(Term, ByteOrderFollowsValueOrder) {
  std::mt19937_64 rng(7);
  std::vector<std::uint64_t> u = {0, 1, 255, 256, std::numeric_limits<std::uint64_t>::max()};
  std::vector<std::int64_t> i = {std::numeric_limits<std::int64_t>::min(), -256, -1, 0, 1,
                                 std::numeric_limits<std::int64_t>::max()};
  std::vector<double> f = {-std::numeric_limits<double>::infinity(), -1e300, -1.0, -1e-300, -0.0,
                           1e-310, 0.5, 1.0, 1e300, std::numeric_limits<double>::infinity()};
  std::vector<std::int64_t> d = {-5'000'000'000, -1'000'000'000, 0, 2'000'000'000};
  for (int k = 0; k < 500; ++k) {
    std::uint64_t r = rng();
    u.push_back(r);
    i.push_back(static_cast<std::int64_t>(r));
    double x = std::bit_cast<double>(r);
    // NaN compares false with everything, which would break the ordering that std::sort requires.
    if (!std::isnan(x)) f.push_back(x);
    // The remainder is below 4e18, so doubling it stays under the int64 limit of about 9.22e18,
    // and the subtraction spreads the values from -4e18 to just below 4e18.
    d.push_back(static_cast<std::int64_t>(r % 4'000'000'000'000'000'000ull) * 2 -
                4'000'000'000'000'000'000ll);
  }
  expect_order_preserved(u, [](std::uint64_t v) { return Term::from_field_u64(3, v); });
  expect_order_preserved(i, [](std::int64_t v) { return Term::from_field_i64(3, v); });
  expect_order_preserved(f, [](double v) { return Term::from_field_f64(3, v); });
  // Dates are cut to whole seconds, so only the seconds must keep their order.
  std::vector<std::int64_t> seconds;
  for (auto n : d) seconds.push_back(n / 1'000'000'000 * 1'000'000'000);
  expect_order_preserved(seconds, [](std::int64_t v) { return Term::from_field_date(3, DateTime{v}); });
  // Compares bits and not doubles, because == would accept -0.0 coming back as 0.0.
  for (double x : f) EXPECT_EQ(std::bit_cast<std::uint64_t>(u64_to_f64(f64_to_u64(x))), std::bit_cast<std::uint64_t>(x));
}

TEST(Facet, TextForms) {
  struct Case {
    std::string text;
    std::optional<std::string> encoded;
  };
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes; built from a plain literal, "a\0b" would stop after the a.
  // In "//" the second slash separates two empty segments, which leaves one zero byte. nullopt
  // marks text that must be rejected.
  const Case cases[] = {
      {"/a/b", "a\0b"s}, {"/a\\/b", "a/b"s}, {"/", ""s}, {"/a/", "a\0"s}, {"//", "\0"s},
      {"/a\\\\b", "a\\b"s}, {"a/b", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto f = Facet::from_text(c.text);
    ASSERT_EQ(f.has_value(), c.encoded.has_value()) << c.text;
    if (f) {
      EXPECT_EQ(f->encoded(), *c.encoded) << c.text;
      EXPECT_EQ(Facet::from_text(f->to_path_string())->encoded(), *c.encoded);
    } else {
      EXPECT_EQ(f.error().message(), "Failed to parse the facet string: '" + c.text + "'");
    }
  }
  auto t = Term::from_facet(2, *Facet::from_text("/a/b"));
  EXPECT_EQ(t.serialized(), cat(term_bytes_of({0, 0, 0, 2, 'h'}), term_bytes_of({'a', 0, 'b'})));
}

TEST(JsonTerm, PathAndTypedValues) {
  const Bytes head = term_bytes_of({0, 0, 0, 3, 'j'});
  // The unescaped dot already splits the path text into two segments, so both settings must give
  // the same bytes.
  for (bool expand : {false, true}) {
    Term term;
    auto w = JsonTermWriter::from_field_and_json_path(3, "attributes.color", expand, term);
    w.close_path_and_set_type(Type::Str);
    w.term().append_text("red");
    // The literal is split because a hex escape takes in all hex digits that follow, and the c of
    // color is one.
    EXPECT_EQ(term.serialized(), cat(head, cat(term_text("attributes\x01"
                                                         "color"),
                                               cat(term_bytes_of({0}), term_text("sred")))));
  }
  // The escaped dot leaves the single segment a.b; only dot expansion turns that dot into
  // separator byte 1.
  Term plain, expanded;
  JsonTermWriter::from_field_and_json_path(3, "a\\.b", false, plain).close_path_and_set_type(Type::Str);
  JsonTermWriter::from_field_and_json_path(3, "a\\.b", true, expanded).close_path_and_set_type(Type::Str);
  EXPECT_EQ(plain.serialized(), cat(head, term_bytes_of({'a', '.', 'b', 0, 's'})));
  EXPECT_EQ(expanded.serialized(), cat(head, term_bytes_of({'a', 1, 'b', 0, 's'})));
  Term root;
  // The empty path has to count as one empty segment: its separator is what becomes the end marker
  // 0, which leaves the header's type code intact.
  JsonTermWriter::from_field_and_json_path(3, "", false, root).close_path_and_set_type(Type::Str);
  EXPECT_EQ(root.serialized(), cat(head, term_bytes_of({0, 's'})));
  Term not_empty = Term::from_field_text(1, "x");
  EXPECT_THROW(JsonTermWriter::from_field_and_json_path(3, "a", false, not_empty), Panic);

  struct Case {
    std::string text;
    std::optional<Type> type;
    std::uint64_t image = 0;
  };
  // 03:04:05 at +01:00 is this instant in UTC, and the fraction .999 is cut off, so the first two
  // cases share one image.
  auto ts = parse_rfc3339("2024-01-02T02:04:05Z")->nanos;
  const Case cases[] = {
      {"2024-01-02T03:04:05+01:00", Type::Date, i64_to_u64(ts)},
      {"2024-01-02T03:04:05.999+01:00", Type::Date, i64_to_u64(ts)},
      {"-5", Type::I64, i64_to_u64(-5)},
      {"18446744073709551615", Type::U64, 18446744073709551615ull},
      {"1.5", Type::F64, f64_to_u64(1.5)},
      {"1e3", Type::F64, f64_to_u64(1000.0)},
      {"NaN", Type::F64, f64_to_u64(std::numeric_limits<double>::quiet_NaN())},
      {"true", Type::Bool, 1},
      {"True", std::nullopt},
      {"0x10", std::nullopt},
      {" 5", std::nullopt},
      {"", std::nullopt},
      // Past the 64-bit nanosecond range: not a date, and not any other typed value either.
      {"9999-12-31T23:59:59Z", std::nullopt},
  };
  for (const auto& c : cases) {
    Term term;
    auto w = JsonTermWriter::from_field_and_json_path(3, "k", false, term);
    auto got = convert_to_fast_value_and_get_term(w, c.text);
    ASSERT_EQ(got.has_value(), c.type.has_value()) << c.text;
    if (!got) {
      // The path is still open, ending in separator 1. An end marker or type code here would show
      // that a failed conversion had written to the buffer.
      EXPECT_EQ(term.serialized(), cat(head, term_bytes_of({'k', 1}))) << "buffer left as it was";
      continue;
    }
    Term expected;
    auto e = JsonTermWriter::from_field_and_json_path(3, "k", false, expected);
    e.close_path_and_set_type(*c.type);
    expected.append_u64_be(c.image);
    EXPECT_EQ(got->serialized(), expected.serialized()) << c.text;
  }
}

TEST(ValueParse, IntegersFloatsAndDates) {
  EXPECT_EQ(parse_u64("+7").value(), 7u);
  EXPECT_EQ(parse_u64("-1").error(), IntErrorKind::InvalidDigit);
  EXPECT_EQ(parse_u64("+").error(), IntErrorKind::InvalidDigit);
  EXPECT_EQ(parse_u64("").error(), IntErrorKind::Empty);
  EXPECT_EQ(parse_u64("18446744073709551616").error(), IntErrorKind::PosOverflow);
  EXPECT_EQ(parse_i64("-9223372036854775808").value(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse_i64("-9223372036854775809").error(), IntErrorKind::NegOverflow);
  EXPECT_EQ(parse_i64("-").error(), IntErrorKind::InvalidDigit);

  EXPECT_EQ(parse_f64(".5").value(), 0.5);
  EXPECT_EQ(parse_f64("-INFINITY").value(), -std::numeric_limits<double>::infinity());
  // Unlike with integers, a float out of range is no error: it becomes infinity, or 0 when it is
  // too small.
  EXPECT_EQ(parse_f64("1e400").value(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_f64("1e-400").value(), 0.0);
  EXPECT_EQ(parse_f64("").error(), FloatErrorKind::Empty);
  for (const char* bad : {".", "e5", "1e", "0x1p3", " 1", "1 ", "1.5.2", "infx"})
    EXPECT_EQ(parse_f64(bad).error(), FloatErrorKind::Invalid) << bad;

  EXPECT_EQ(parse_rfc3339("1970-01-01T00:00:01.9Z")->nanos, 1'900'000'000);
  EXPECT_EQ(parse_rfc3339("1969-12-31T23:59:59.5Z")->nanos, -500'000'000);
  EXPECT_EQ(parse_rfc3339("2024-02-29t10:00:00z")->nanos, 1709200800ll * 1'000'000'000);
  // These four checks sit on the int64 limits of nanoseconds since 1970: the first and last
  // instant parse, and one nanosecond beyond either is OutOfRange.
  EXPECT_EQ(parse_rfc3339("1677-09-21T00:12:43.145224192Z")->nanos, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse_rfc3339("2262-04-11T23:47:16.854775807Z")->nanos, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(parse_rfc3339("1677-09-21T00:12:43.145224191Z").error(), DateParseError::OutOfRange);
  EXPECT_EQ(parse_rfc3339("2262-04-11T23:47:16.854775808Z").error(), DateParseError::OutOfRange);
  // Well-formed text, but the offset moves the instant to before year 0000, so the error is
  // OutOfRange and not Invalid.
  EXPECT_EQ(parse_rfc3339("0000-01-01T00:00:00+23:59").error(), DateParseError::OutOfRange);
  // In order: no time, no offset, a day missing from a common year, hour 24, second 60, an empty
  // fraction, a space for the T, a one-digit month, and an offset without a colon.
  for (const char* bad : {"2024-01-02", "2024-01-02T03:04:05", "2023-02-29T00:00:00Z",
                          "2024-01-02T24:00:00Z", "2024-01-02T03:04:60Z", "2024-01-02T03:04:05.Z",
                          "2024-01-02 03:04:05Z", "2024-1-02T03:04:05Z", "2024-01-02T03:04:05+0100"})
    EXPECT_EQ(parse_rfc3339(bad).error(), DateParseError::Invalid) << bad;
}

}  // namespace
}  // namespace quernix
