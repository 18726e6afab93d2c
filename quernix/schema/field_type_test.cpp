/*
 * Checks the reader and writer of field options against tables of short JSON texts. The cases fix
 * the defaults, the accepted object and array forms, the error texts and the written key order.
 * The reading tests go through one helper that parses a text and hands the value to the options
 * reader, while the writing test starts from a FieldType, compares its text and reads the same
 * value back. The last test covers the fast and indexed properties derived from the options.
 */
#include "quernix/schema/field_type.h"

#include <gtest/gtest.h>

namespace quernix {
namespace {

// EXPECT_TRUE is used because gtest's ASSERT macros need a function that returns void. Malformed
// JSON is reported here as a failure of its own, so the refusals tested below come from the
// options reader, not from the parser.
json::Result<FieldType> read(std::size_t type_index, const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return read_field_type_options(type_index, *v);
}

// These are positions in FieldType::Options and must move with it. Positions 1 to 4 hold the same
// NumericOptions record; the numeric read cases use 1.
constexpr std::size_t kText = 0, kU64 = 1, kDate = 5, kFacet = 6, kBytes = 7, kJson = 8, kIp = 9;

TEST(FieldTypeOptions, ReadsDefaultsAndForms) {
  struct Case {
    std::size_t type;
    const char* json;
    FieldType expected;
  };
  // The numeric initialisers run indexed, fieldnorms, fast, stored, coerce. A missing or null
  // fieldnorms takes the value of indexed, and unknown keys such as foo are skipped. In [true,
  // null, false, true] the values go by position: the null again follows indexed, and the absent
  // fifth element leaves coerce false. A precision may also be a map from its name to null.
  const Case cases[] = {
      {kU64, R"({"indexed": true, "stored": false})", FieldType::u64({true, true, false, false, false})},
      {kU64, R"({"indexed": true, "fieldnorms": null, "stored": false})",
       FieldType::u64({true, true, false, false, false})},
      {kU64, R"({"indexed": false, "stored": true, "foo": [1, 2]})",
       FieldType::u64({false, false, false, true, false})},
      {kU64, "[true, null, false, true]", FieldType::u64({true, true, false, true, false})},
      {kDate, R"({"indexed": true, "fieldnorms": false, "stored": true})",
       FieldType::date({true, false, false, true, DatePrecision::Seconds})},
      {kDate, R"({"indexed": true, "fieldnorms": false, "stored": true, "precision": {"nanoseconds": null}})",
       FieldType::date({true, false, false, true, DatePrecision::Nanoseconds})},
      {kText, R"({"fast": {"with_tokenizer": "raw"}})",
       FieldType::str({std::nullopt, false, {false, "raw"}, false})},
      {kText, R"({"indexing": {}, "stored": true})",
       FieldType::str({TextFieldIndexing{}, true, {}, false})},
      {kText, R"({"indexing": null})", FieldType::str({})},
      {kJson, R"({"stored": true, "fast": true})",
       FieldType::json_object({true, std::nullopt, {true, std::nullopt}, false})},
      {kFacet, "[false]", FieldType::facet({false})},
  };
  for (const auto& c : cases) {
    auto got = read(c.type, c.json);
    // ASSERT ends the test here, since the next line dereferences the result.
    ASSERT_TRUE(got) << c.json << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.expected) << c.json;
  }
}

TEST(FieldTypeOptions, RefusesWithNamedErrors) {
  // The five malformed fast values share this text, even the one that repeats with_tokenizer; a
  // repeated key at the top level is named instead.
  const std::string fast_error = "data did not match any variant of untagged enum FastFieldTextOptions";
  struct Case {
    std::size_t type;
    const char* json;
    std::string error;
  };
  // A date must give fieldnorms, unlike the numeric types, which derive it from indexed. A text
  // field may omit stored but may not set it to null. Arrays are refused when too short or too
  // long: one or six elements fail for NumericOptions, though four pass above.
  const Case cases[] = {
      {kDate, R"({"indexed": true, "stored": true})", "missing field `fieldnorms`"},
      {kBytes, R"({"indexed": true, "stored": true})", "missing field `fast`"},
      {kJson, R"({"stored": true})", "missing field `fast`"},
      {kIp, R"({"indexed": true, "fieldnorms": true})", "missing field `fast`"},
      {kText, R"({"fast": {}})", fast_error},
      {kText, R"({"fast": "raw"})", fast_error},
      {kText, R"({"fast": null})", fast_error},
      {kText, R"({"fast": 1})", fast_error},
      {kText, R"({"fast": {"with_tokenizer": "a", "with_tokenizer": "b"}})", fast_error},
      {kText, R"({"indexing": {"record": "positions"}})",
       "unknown variant `positions`, expected one of `basic`, `freq`, `position`"},
      {kText, R"({"indexing": {"tokenizer": 5}})", "expected a string"},
      {kText, R"({"stored": true, "stored": true})", "duplicate field `stored`"},
      {kText, R"({"stored": null})", "expected a boolean"},
      {kText, "5", "expected struct TextOptions"},
      {kU64, "[true]", "invalid length 1, expected struct NumericOptionsDeser with 5 elements"},
      {kU64, "[true, true, true, true, true, true]", "struct NumericOptionsDeser with 5 elements"},
      {kJson, "[true]", "struct JsonObjectOptions with 4 elements"},
      {kFacet, "[]", "struct FacetOptions with 1 element"},
      {kDate, R"({"indexed": true, "fieldnorms": true, "stored": true, "precision": {"seconds": 1}})",
       "invalid type"},
      {kDate, R"({"indexed": true, "fieldnorms": true, "stored": true, "precision": {}})",
       "map with a single key"},
      {kDate, R"({"indexed": true, "fieldnorms": true, "stored": true, "precision": 3})",
       "string or map"},
  };
  for (const auto& c : cases) {
    auto got = read(c.type, c.json);
    ASSERT_FALSE(got) << c.json;
    // Matches a part of the message, so a case may list just the fragment that matters, such as
    // the expected element count.
    EXPECT_NE(got.error().message.find(c.error), std::string::npos)
        << c.json << " gave: " << got.error().message;
  }
}

TEST(FieldTypeOptions, WritesFixedKeyOrderAndReadsItBack) {
  struct Case {
    FieldType type;
    const char* json;
  };
  TextFieldIndexing positions{RecordOption::Position, true, "en_stem"};
  // The omissions differ by type: a text field without indexing drops that key, while a JSON
  // object field writes it as null. A false coerce is left out, and a true one comes last.
  const Case cases[] = {
      {FieldType::str({std::nullopt, true, {}, false}), R"({"stored":true,"fast":false})"},
      {FieldType::str({positions, false, {false, "raw"}, true}),
       R"({"indexing":{"record":"position","fieldnorms":true,"tokenizer":"en_stem"},"stored":false,"fast":{"with_tokenizer":"raw"},"coerce":true})"},
      {FieldType::i64({true, true, true, false, false}),
       R"({"indexed":true,"fieldnorms":true,"fast":true,"stored":false})"},
      {FieldType::date({true, false, true, true, DatePrecision::Milliseconds}),
       R"({"indexed":true,"fieldnorms":false,"fast":true,"stored":true,"precision":"milliseconds"})"},
      {FieldType::facet({true}), R"({"stored":true})"},
      {FieldType::bytes({false, false, true, true}),
       R"({"indexed":false,"fieldnorms":false,"fast":true,"stored":true})"},
      {FieldType::json_object({true, std::nullopt, {}, true}),
       R"({"stored":true,"indexing":null,"fast":false,"expand_dots_enabled":true})"},
      {FieldType::ip_addr({true, false, true, false}),
       R"({"fast":true,"stored":false,"indexed":true,"fieldnorms":false})"},
  };
  for (const auto& c : cases) {
    json::Value written = field_type_options_json(c.type);
    EXPECT_EQ(json::to_compact(written), c.json);
    // The options text does not name its type, so the index has to be passed along; the same
    // numeric object could belong to u64, i64, f64 or bool.
    auto back = read_field_type_options(c.type.type_index(), written);
    ASSERT_TRUE(back) << back.error().to_string();
    // Variant equality compares the alternative as well as the record, so an i64 read back as u64
    // would fail even with equal options.
    EXPECT_EQ(*back, c.type);
  }
}

TEST(FieldTypeOptions, FastAndIndexedProperties) {
  // A facet has no fast or indexed flag of its own; both properties hold even when nothing is
  // stored.
  EXPECT_TRUE(FieldType::facet({false}).is_fast());
  EXPECT_TRUE(FieldType::facet({false}).is_indexed());
  // A tokenizer alone turns the fast column on, although enabled is false.
  EXPECT_TRUE(FieldType::str({std::nullopt, false, {false, "raw"}, false}).is_fast());
  EXPECT_FALSE(FieldType::str({}).is_fast());
  EXPECT_FALSE(FieldType::str({}).is_indexed());
  EXPECT_TRUE(FieldType::str({TextFieldIndexing{}, false, {}, false}).is_indexed());
  // IpAddrOptions starts with fast, so the first true sets fast here, where in NumericOptions it
  // would set indexed.
  EXPECT_TRUE(FieldType::ip_addr({true, false, false, false}).is_fast());
  EXPECT_FALSE(FieldType::ip_addr({true, false, false, false}).is_indexed());
}

}  // namespace
}  // namespace quernix
