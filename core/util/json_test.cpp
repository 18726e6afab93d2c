/*
 * Pins down what callers of the strict JSON reader and writer can observe: error kinds, full
 * message texts, positions, number kinds, member order and output bytes. The tests feed a text to
 * the readers and check either the value or the error, so rewording a message or moving the place
 * a column points at fails here. The large-object test also ties both readers and
 * json_array_elements together on the same input.
 */
#include "core/util/json.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/util/json_scan.h"

namespace sorvel::core {
namespace {

TEST(StrictJson, RefusesDuplicateKeysWithTheirPosition) {
  auto r = parse_json("{\n  \"a\": 1,\n  \"b\": {\"x\": 1, \"x\": 2}\n}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, JsonError::Kind::DuplicateKey);
  // Column 17 is the opening quote of the second `x`; the first one sits at column 9.
  EXPECT_EQ(r.error().message, "duplicate key `x` at line 3 column 17");
  auto lenient = parse_json(R"({"x": 1, "x": 2})", {.allow_duplicate_keys = true});
  ASSERT_TRUE(lenient);
  EXPECT_EQ((*lenient)["x"], 2);
}

TEST(StrictJson, KeepsIntegerKindsApartFromFloats) {
  // 18446744073709551615 is 2^64-1, the largest unsigned value, and the last element is one more,
  // so the two straddle the limit. 14.0 and 1e2 are whole in value yet stay floats: the spelling
  // decides.
  auto r = parse_json(R"([14, 14.0, -3, 18446744073709551615, -9223372036854775808, 1e2, 18446744073709551616])");
  ASSERT_TRUE(r);
  const auto& a = *r;
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_TRUE(a[1].is_number_float());
  EXPECT_TRUE(a[2].is_number_integer() && !a[2].is_number_unsigned());
  EXPECT_EQ(a[3].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(a[4].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(a[5].is_number_float());
  EXPECT_TRUE(a[6].is_number_float());  // past 64 bits it is a float, never a wrapped integer
}

// Out-of-range numbers fail by default; saturating readers take them at the nearest double.
TEST(StrictJson, SaturatedNumbersBeyondADouble) {
  // 0.000001e-320 is 1e-326, below the smallest subnormal (about 4.9e-324), so the mantissa counts
  // as well as the exponent. 18446744073709551616e300 is about 1.8e319, past the largest double of
  // about 1.8e308.
  const std::pair<std::string_view, double> cases[] = {
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0.000001e-320", 0.0},
      {"1e400", std::numeric_limits<double>::max()},
      {"-123.5e99999999999999999999", -std::numeric_limits<double>::max()},
      {"18446744073709551616e300", std::numeric_limits<double>::max()},
      {"1e-310", 1e-310},  // subnormal, but representable
  };
  JsonReadOptions opts;
  opts.saturate_numbers = true;
  for (auto [text, value] : cases) {
    auto r = parse_json(text, opts);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(r->get<double>(), value) << text;
    // 0.0 == -0.0 holds, so only the sign bit shows whether -1e-400 kept its sign.
    EXPECT_EQ(std::signbit(r->get<double>()), std::signbit(value)) << text;
  }
  EXPECT_EQ(parse_json("1e-400").error().message, "number out of range at line 1 column 1");
}

TEST(StrictJson, SyntaxErrorsTable) {
  // Columns follow the kind of error: `[01]` points at the 1 after the zero, input that ends early
  // at one past its last byte (`nul` gives 4), an out-of-range number at its first byte, and the
  // lone surrogate just past its four hex digits.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"[01]", "invalid number at line 1 column 3"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"1e999", "number out of range at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 4"},
      {"[\"\xff\"]", "invalid UTF-8 at line 1 column 3"},
  };
  for (auto [text, msg] : cases) {
    auto r = parse_json(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, msg) << text;
  }
}

TEST(StrictJson, DepthLimit) {
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto r = parse_json(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, JsonError::Kind::TooDeep);
  // 200 levels exceed the default of 128 but pass with a limit of exactly 200, so the limit itself
  // is an allowed depth.
  EXPECT_TRUE(parse_json(deep, {.max_depth = 200}));
}

TEST(StrictJson, DecodesEscapesAndSurrogatePairs) {
  // The raw string hands the escapes over undecoded. The pair d83d dd11 must join into one code
  // point, U+1F511, which takes four bytes in UTF-8.
  auto r = parse_json(R"("\u00e9\ud83d\udd11\n\/")");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get<std::string>(), "\xC3\xA9\xF0\x9F\x94\x91\n/");
}

// Objects far past the size where a key is looked up by hash rather than by a look through
// the members: a repeat anywhere is still refused at its own key, every reader refuses alike,
// and the members keep the order they were written in.
TEST(StrictJson, LargeObjectsKeepOrderAndRefuseARepeatAtItsKey) {
  constexpr int kMembers = 150'000;
  std::string text = "{";
  std::vector<std::string> keys;
  // 7919 shares no factor with 150000, so the keys stay distinct: k0, k7919, k15838 and so on. The
  // largest product, 149999 * 7919, is about 1.19e9 and fits a 32-bit int.
  for (int i = 0; i < kMembers; ++i) {
    // Not in sorted order, so that a std::map's order and the text's differ.
    keys.push_back("k" + std::to_string((i * 7919) % kMembers));
    text += (i ? "," : "") + ("\"" + keys.back() + "\":" + std::to_string(i));
  }
  const std::string repeated = text + ",\"" + keys.front() + "\":-1}";
  text += "}";

  auto ordered = parse_ordered_json(text);
  ASSERT_TRUE(ordered);
  ASSERT_EQ(ordered->size(), static_cast<std::size_t>(kMembers));
  int i = 0;
  for (auto it = ordered->begin(); it != ordered->end(); ++it, ++i) {
    ASSERT_EQ(it.key(), keys[i]);
    ASSERT_EQ(it.value(), i);
  }
  auto plain = parse_json(text);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), static_cast<std::size_t>(kMembers));
  EXPECT_EQ((*plain)[keys[kMembers - 1]], kMembers - 1);

  std::size_t line = 0, column = 0;
  // The last comma followed by a quote precedes the repeated key, so one past it is the key's
  // opening quote, where a duplicate is reported.
  line_column(repeated, repeated.rfind(",\"") + 1, line, column);
  const std::string want =
      fmt::format("duplicate key `{}` at line {} column {}", keys.front(), line, column);
  auto refused_ordered = parse_ordered_json(repeated);
  ASSERT_FALSE(refused_ordered);
  EXPECT_EQ(refused_ordered.error().kind, JsonError::Kind::DuplicateKey);
  EXPECT_EQ(refused_ordered.error().message, want);
  auto refused_plain = parse_json(repeated);
  ASSERT_FALSE(refused_plain);
  EXPECT_EQ(refused_plain.error().message, want);
  std::vector<std::string_view> elements;
  // Only the result is checked: the views would point into a temporary string that is gone after
  // this statement.
  EXPECT_FALSE(json_array_elements("[" + repeated + "]", elements));
  EXPECT_TRUE(json_array_elements("[" + text + "]", elements));

  // Allowed, the last value wins in the first one's place.
  auto lenient = parse_ordered_json(repeated, {.allow_duplicate_keys = true});
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->size(), static_cast<std::size_t>(kMembers));
  EXPECT_EQ(lenient->begin().key(), keys.front());
  EXPECT_EQ(lenient->begin().value(), -1);
}

TEST(JsonWriting, OrderedPrettyAndCompact) {
  auto r = parse_ordered_json(R"({"z": 1, "a": [1.5, "x"], "e": {}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(dump_compact(*r), R"({"z":1,"a":[1.5,"x"],"e":{}})");
  EXPECT_EQ(dump_pretty(*r), "{\n  \"z\": 1,\n  \"a\": [\n    1.5,\n    \"x\"\n  ],\n  \"e\": {}\n}");
  nlohmann::json bad = std::string("a\xff");
  EXPECT_EQ(dump_compact(bad), "\"a\xEF\xBF\xBD\"");  // never throws on invalid UTF-8
}

}  // namespace
}  // namespace sorvel::core
