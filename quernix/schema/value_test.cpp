/*
 * Tests the conversion of JSON into document values and the JSON form of pre-tokenized text. The
 * OwnedValue tests go through from_text, which parses and converts in one step; the
 * PreTokenizedString test calls to_json and from_json directly, covering a round trip, the
 * accepted variants and a list of rejected inputs.
 */
#include "quernix/schema/value.h"

#include <gtest/gtest.h>

namespace quernix {
namespace {

OwnedValue from_text(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return OwnedValue::from_json(std::move(*v));
}

TEST(OwnedValue, FromJson) {
  EXPECT_EQ(from_text("-1"), OwnedValue::i64(-1));
  // These steps cross the integer limits: 2^63 - 1 is the last I64, 2^63 needs U64, and 2^64 fits
  // neither and becomes a double.
  EXPECT_EQ(from_text("9223372036854775807"), OwnedValue::i64(9223372036854775807));
  EXPECT_EQ(from_text("9223372036854775808"), OwnedValue::u64(9223372036854775808ull));
  EXPECT_EQ(from_text("1.5"), OwnedValue::f64(1.5));
  EXPECT_EQ(from_text("18446744073709551616"), OwnedValue::f64(18446744073709551616.0));
  EXPECT_EQ(from_text("null"), OwnedValue::null());
  EXPECT_EQ(from_text("true"), OwnedValue::boolean(true));
  EXPECT_EQ(from_text("\"2024-05-01T10:00:00+02:00\""),
            OwnedValue::date(*parse_rfc3339("2024-05-01T08:00:00Z")));
  // Each stays text for its own reason: no time part, no characters, a leading space, and a year
  // past the 64-bit nanosecond range.
  for (const char* s : {"\"2024-05-01\"", "\"\"", "\" 2024-05-01T10:00:00Z\"", "\"9999-12-31T23:59:59Z\""})
    EXPECT_EQ(from_text(s).kind(), OwnedValue::Kind::Str) << s;

  OwnedValue o = from_text(R"({"b": 1, "a": [true, "x"], "b": 2})");
  ASSERT_EQ(o.kind(), OwnedValue::Kind::Object);
  ASSERT_EQ(o.as_object()->size(), 2u);
  EXPECT_EQ(o.as_object()->begin()->first, "a");
  EXPECT_EQ(o.as_object()->at("b"), OwnedValue::i64(2));
  EXPECT_EQ(o.as_object()->at("a"),
            OwnedValue::array({OwnedValue::boolean(true), OwnedValue::str("x")}));
}

TEST(OwnedValue, KeysSortByBytes) {
  OwnedValue o = from_text(R"({"\u00e9": 1, "ab": 2, "a": 3, "B": 4})");
  std::vector<std::string> keys;
  for (const auto& [k, v] : *o.as_object()) keys.push_back(k);
  // The accented letter is stored as the bytes C3 A9, which compare as unsigned and so sort after
  // the ASCII keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "ab", "\xc3\xa9"}));
}

TEST(PreTokenizedString, JsonFormRoundTripAndRules) {
  PreTokenizedString p{"a \"q\" \\ \x01 \xc3\xa9", {{0, 1, 0, "a", 1}, {2, 5, 1, "\"q\"", 1}}};
  std::string written = p.to_json();
  // Quotes, backslashes and control characters are escaped, while non-ASCII bytes are written as
  // they are.
  EXPECT_TRUE(written.starts_with(std::string(R"({"text":"a \"q\" \\ \u0001 )") + "\xc3\xa9" +
                                  R"(","tokens":[{"offset_from":0,"offset_to":1,"position":0,"text":"a","position_length":1},)"))
      << written;
  EXPECT_EQ(PreTokenizedString::from_json(written).value(), p);
  PreTokenizedString empty{"x", {}};
  EXPECT_EQ(empty.to_json(), R"({"text":"x","tokens":[]})");
  EXPECT_EQ(PreTokenizedString::from_json(empty.to_json()).value(), empty);

  // Mixes the forms: an array at the root, one token as an array and one as an object, whose
  // unknown key is ignored.
  EXPECT_TRUE(PreTokenizedString::from_json(
      R"( ["t", [[0, 1, 0, "t", 1], {"offset_from": 0, "offset_to": 1, "position": 0, "text": "t", "position_length": 1, "extra": [1]}]] )"));
  // A repeated "text" key is an error here, unlike in OwnedValue, where the later value wins.
  const char* bad[] = {
      R"({"text": "t"})",
      R"({"text": "t", "tokens": [{"offset_from": 0, "offset_to": 1, "position": 0, "text": "t"}]})",
      R"({"text": "t", "tokens": [[0, -1, 0, "t", 1]]})",
      R"({"text": "t", "tokens": [[0, 1.5, 0, "t", 1]]})",
      R"({"text": "t", "tokens": [[0, 1, 0, "t"]]})",
      R"({"text": "t", "text": "u", "tokens": []})",
      R"({"text": "t", "tokens": {}})",
      R"(["t"])",
      R"({"text": "t", "tokens": []} x)",
      "\"t\"",
  };
  for (const char* b : bad) EXPECT_FALSE(PreTokenizedString::from_json(b)) << b;
  // The 127 arrays inside the outer object make 128 levels. They sit under a key that is not a
  // field, so the required fields themselves are in order.
  std::string deep = R"({"text": "t", "tokens": [], "x": )" + std::string(127, '[') +
                     std::string(127, ']') + "}";
  EXPECT_FALSE(PreTokenizedString::from_json(deep));
}

}  // namespace
}  // namespace quernix
