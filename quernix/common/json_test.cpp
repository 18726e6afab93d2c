/*
 * Checks the JSON reader at its limits (number ranges, nesting depth, trailing bytes, malformed
 * text) and the exact output of both writers. The reader cases cover parse, which must use up its
 * whole input, and parse_object_prefix, which leaves the rest to its caller.
 */
#include "quernix/common/json.h"

#include <gtest/gtest.h>

namespace quernix::json {
namespace {

TEST(JsonReader, KeepsRepeatedKeysAndNumberKinds) {
  // 18446744073709551615 is 2^64 - 1, the largest UInt; one more no longer fits and becomes a
  // Float marked as an integer literal.
  auto v = parse(R"({"a": -1, "a": 18446744073709551615, "b": 1.5, "c": 18446744073709551616})");
  ASSERT_TRUE(v) << v.error().to_string();
  ASSERT_EQ(v->keys.size(), 4u);
  EXPECT_EQ(v->items[0].kind, Value::Kind::Int);
  EXPECT_EQ(v->items[1].kind, Value::Kind::UInt);
  EXPECT_EQ(v->items[1].uint_value, 18446744073709551615ull);
  EXPECT_EQ(v->items[2].kind, Value::Kind::Float);
  EXPECT_FALSE(v->items[2].integer_literal);
  EXPECT_EQ(v->items[3].kind, Value::Kind::Float);
  EXPECT_TRUE(v->items[3].integer_literal);
}

TEST(JsonReader, RefusesTrailingTextAndReportsPosition) {
  EXPECT_TRUE(parse("{} \n\t\r\n"));
  auto bad = parse("{\n}x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().line, 2u);
  EXPECT_FALSE(parse("{} // comment"));
  EXPECT_FALSE(parse("\"\xff\""));  // not UTF-8
  EXPECT_FALSE(parse("\xEF\xBB\xBF{}"));  // no byte-order mark
}

TEST(JsonReader, DeepValuesBecomeTooDeepWithoutRecursion) {
  // Nesting this deep could exhaust the stack of a reader that recursed once per level.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  auto v = parse(deep);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->contains_too_deep());

  // 127 equals kMaxDepth, so these arrays just fit, and the 128 below go one level past it.
  std::string ok = std::string(127, '[') + std::string(127, ']');
  auto fits = parse(ok);
  ASSERT_TRUE(fits);
  EXPECT_FALSE(fits->contains_too_deep());
  std::string over = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse(over)->contains_too_deep());
}

TEST(JsonReader, ObjectPrefixStopsAfterClosingBrace) {
  // The string member holds a closing brace, an escaped quote and an opening brace; a scan that
  // merely counted braces would stop in the wrong place.
  std::string bytes = " \n{\"k\": \"}\\\"{\", \"n\": [1, {\"x\": 2}]}\x0b\x01tail";
  std::size_t consumed = 0;
  auto v = parse_object_prefix(bytes, consumed);
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(bytes.substr(consumed), "\x0b\x01tail");
  EXPECT_EQ(v->items[0].text, "}\"{");

  EXPECT_FALSE(parse_object_prefix("[1]", consumed));
  EXPECT_FALSE(parse_object_prefix("{\"a\": 1", consumed));
  // The object is level 1 and the arrays take levels 2 to 128, one past the limit. Here that is an
  // error, whereas parse would succeed with a TooDeep value inside.
  std::string deep = std::string(1, '{') + "\"a\":" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_FALSE(parse_object_prefix(deep, consumed));
}

TEST(JsonWriter, EscapesAndLayout) {
  // The slash and the two bytes of the non-ASCII letter pass through unescaped.
  EXPECT_EQ(quote_string("a\"\\/\b\t\n\f\r\x01\x1f\xc3\xa9"),
            "\"a\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\xc3\xa9\"");
  Value o = Value::object();
  o.add("a", Value::array());
  Value inner = Value::array();
  inner.push(Value::of_uint(1));
  inner.push(Value::null());
  o.add("b", std::move(inner));
  // The empty array stays on its key's line, while the filled one puts each element on its own
  // line, two levels in.
  EXPECT_EQ(to_pretty(o), "{\n  \"a\": [],\n  \"b\": [\n    1,\n    null\n  ]\n}");
  EXPECT_EQ(to_compact(o), "{\"a\":[],\"b\":[1,null]}");
}

}  // namespace
}  // namespace quernix::json
