/*
 * Checks the stored layout from both sides: values and documents are written and read back, some
 * records are compared byte by byte, and hand-built or randomly damaged bytes go to the reader.
 * The helpers stored_value_encode and decode handle a single value with its type code, while the
 * document tests use whole records that begin with a count. In the hand-written bytes, a count or
 * length below 128 is one byte with the high bit set, so 0x82 means 2.
 */
#include "quernix/schema/stored_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace quernix {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes stored_value_encode(const OwnedValue& v) {
  Bytes out;
  EXPECT_TRUE(serialize_value_binary(out, as_value(v)));
  return out;
}

// Reads the type code and then the value, as the record reader does. The number of unread bytes
// goes to left, which stays untouched when the code itself cannot be read.
DeserializeResult<OwnedValue> decode(const Bytes& bytes, std::size_t* left = nullptr) {
  ByteSpan cursor(bytes);
  auto type = read_value_type_code(cursor);
  if (!type) return std::unexpected(type.error());
  auto v = deserialize_value_binary(cursor, *type);
  if (left) *left = cursor.size();
  return v;
}

TEST(StoredValue, EveryWrittenCodeRoundTrips) {
  OwnedValue::Object object;
  // The nested pre-tokenized text must keep its token, and the empty key and empty array check
  // that a length or count of zero is legal.
  object.emplace("k", OwnedValue::pre_tok_str({"nested", {{0, 6, 0, "nested", 1}}}));
  object.emplace("", OwnedValue::array({}));
  Ipv6Addr ip{};
  ip[15] = 1;
  // Covers each kind the writer handles. The two NaN values differ from each other in their bits,
  // and since a NaN is unequal to itself as a double, the comparison below needs an equality of
  // values that does not rely on that. The date has whole microseconds, otherwise it would not
  // come back equal.
  const OwnedValue values[] = {
      OwnedValue::null(),
      OwnedValue::str("t\xc3\xa9xt"),
      OwnedValue::u64(UINT64_MAX),
      OwnedValue::i64(INT64_MIN),
      OwnedValue::f64(-0.0),
      OwnedValue::f64(0.0),
      OwnedValue::f64(std::bit_cast<double>(0x7ff8000000000123ull)),
      OwnedValue::f64(std::bit_cast<double>(0xfff0000000000001ull)),
      OwnedValue::boolean(true),
      OwnedValue::date(DateTime{1'700'000'000'123'456'000}),
      OwnedValue::facet(*Facet::from_text("/a/b")),
      OwnedValue::bytes({0, 1, 255}),
      OwnedValue::ip_addr(ip),
      OwnedValue::pre_tok_str({"x y", {{0, 1, 0, "x", 1}, {2, 3, 1, "y", 1}}}),
      OwnedValue::array({OwnedValue::i64(1), OwnedValue::array({}), OwnedValue::object({})}),
      OwnedValue::object(object),
  };
  for (const auto& v : values) {
    // Starts at a value other than 0, so the check below cannot pass unless decode has set it.
    std::size_t left = 99;
    auto back = decode(stored_value_encode(v), &left);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, v);
    EXPECT_EQ(left, 0u);
  }
  // Code 10, then the address from its last byte to its first, which puts the 1 in front.
  EXPECT_EQ(stored_value_encode(OwnedValue::ip_addr(ip)),
            (Bytes{10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Compares bytes because -0.0 and 0.0 are equal as doubles; differing bytes prove that the sign
  // is stored.
  EXPECT_NE(stored_value_encode(OwnedValue::f64(-0.0)), stored_value_encode(OwnedValue::f64(0.0)));
  // Dates keep whole microseconds, cut toward zero.
  EXPECT_EQ(*decode(stored_value_encode(OwnedValue::date(DateTime{-1500}))),
            OwnedValue::date(DateTime{-1000}));
  EXPECT_EQ(*decode(stored_value_encode(OwnedValue::date(DateTime{1999}))),
            OwnedValue::date(DateTime{1000}));
}

TEST(StoredValue, Documents) {
  // A lone 0x80 is a count of zero, the smallest complete record.
  auto empty = read_stored_document(Bytes{0x80});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->field_values.empty());

  Document doc;
  // Field 2 gets a pre-tokenized text directly and another inside an array. The first comes back
  // as a plain text, the second unchanged, and both fields repeat to show that record order is
  // kept.
  doc.add(2, OwnedValue::pre_tok_str({"top", {}}));
  doc.add(0, OwnedValue::str("title"));
  doc.add(2, OwnedValue::array({OwnedValue::pre_tok_str({"in", {}})}));
  doc.add(0, OwnedValue::str("second"));
  Bytes record;
  ASSERT_TRUE(serialize_stored_document(record, doc));
  auto back = read_stored_document(record);
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_EQ(back->field_values.size(), 4u);
  EXPECT_EQ(back->field_values[0].value, OwnedValue::str("top"));
  EXPECT_EQ(back->field_values[2].value, doc.field_values[2].value);
  EXPECT_EQ(first_text_value(*back, 0), "title");
  EXPECT_EQ(first_text_value(*back, 2), "top");
  EXPECT_EQ(first_text_value(*back, 7), "");
}

// A value the reader would refuse (its text not UTF-8) is refused on writing, so one bad
// document can no longer make every later search that shows it fail; `out` stays as it was.
TEST(StoredValue, TextsThatAreNotUtf8AreRefusedOnWriting) {
  // In UTF-8, 0xE9 opens a sequence of three bytes, but here the text ends after it.
  const std::string bad = "caf\xE9";
  // For a pre-tokenized text whose main text is fine but whose token is not: the JSON is checked
  // as a whole, so this is refused too.
  Token token;
  token.text = bad;
  // Each row puts the bad text in a different place; what is the name that the error message gives
  // to it. The array row fails after "ok" has been written, so there are bytes to take back.
  const struct {
    const char* what;
    OwnedValue value;
  } cases[] = {
      {"a text", OwnedValue::str(bad)},
      {"a text", OwnedValue::array({OwnedValue::str("ok"), OwnedValue::str(bad)})},
      {"an object key", OwnedValue::object({{bad, OwnedValue::null()}})},
      {"a text", OwnedValue::object({{"k", OwnedValue::str(bad)}})},
      {"a facet", OwnedValue::facet(Facet::from_encoded(bad))},
      {"a pre-tokenized text", OwnedValue::array({OwnedValue::pre_tok_str({bad, {}})})},
      {"a pre-tokenized text", OwnedValue::array({OwnedValue::pre_tok_str({"t", {token}})})},
  };
  for (const auto& c : cases) {
    // The buffer starts with one byte to tell restoring from clearing: after the failure that byte
    // must still be there, alone.
    Bytes out = {0xAA};
    auto r = serialize_value_binary(out, as_value(c.value));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidInput);
    EXPECT_EQ(r.error().message(), std::string("cannot store ") + c.what + ": not valid UTF-8");
    EXPECT_EQ(out, Bytes{0xAA});
  }
  // The second value fails when the count and the first value are already written, so the whole
  // record has to be undone.
  Document doc;
  doc.add(0, OwnedValue::str("fine"));
  doc.add(1, OwnedValue::pre_tok_str({bad, {}}));
  Bytes record = {0xAA};
  ASSERT_FALSE(serialize_stored_document(record, doc));
  EXPECT_EQ(record, Bytes{0xAA});
}

TEST(StoredValue, RecordKeepsOnlyStoredFields) {
  SchemaBuilder b;
  b.add_field({"a", FieldType::u64({.stored = true})});
  b.add_field({"hidden", FieldType::u64({.indexed = true})});
  b.add_field({"b", FieldType::str({std::nullopt, true, {}, false})});
  const Schema schema = std::move(b).build();
  Document doc;
  doc.add(0, OwnedValue::u64(1));
  doc.add(1, OwnedValue::u64(9));
  doc.add(2, OwnedValue::str("x"));
  doc.add(0, OwnedValue::u64(2));
  Bytes record;
  ASSERT_TRUE(serialize_stored_document(record, doc, schema));
  // The count is 3, not 4, because hidden is left out before counting. An entry is four bytes of
  // field id, the type code and the payload. The second value of a stays behind b, since values
  // follow the document and are not grouped by field.
  const Bytes expected{0x83, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0,  // a = 1
                       2,    0, 0, 0, 0, 0x81, 'x',                 // b = "x"
                       0,    0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0};   // a = 2
  EXPECT_EQ(record, expected);

  // With no stored value left, the record is still written, as a count of zero, and not left
  // empty.
  Document hidden_only;
  hidden_only.add(1, OwnedValue::u64(9));
  record.clear();
  ASSERT_TRUE(serialize_stored_document(record, hidden_only, schema));
  EXPECT_EQ(record, Bytes{0x80});
}

TEST(StoredValue, LegacyJsonObjectContinuesAfterClosingBrace) {
  // Leading spaces are accepted, and a occurs twice so that the later object must replace the
  // array. The date has 1500 nanoseconds in its fraction and comes back with 1000, as it would
  // from the current layout.
  std::string json = R"(  {"b": "2024-05-01T10:00:00.0000015Z", "a": [1, -2, 1.5], "b2": "x", "a": {"k": null}})";
  Bytes record{0x82, 0, 0, 0, 0, 8};
  record.insert(record.end(), json.begin(), json.end());
  // A second value, field 1 with true. It is found only if the reader stopped exactly after the
  // closing brace.
  record.insert(record.end(), {1, 0, 0, 0, 9, 1});
  auto doc = read_stored_document(record);
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_EQ(doc->field_values.size(), 2u);
  const auto& obj = *doc->field_values[0].value.as_object();
  EXPECT_EQ(obj.at("b"), OwnedValue::date(DateTime{*parse_rfc3339("2024-05-01T10:00:00.000001Z")}));
  EXPECT_EQ(obj.at("a"), OwnedValue::object({{"k", OwnedValue::null()}}));
  EXPECT_EQ(doc->field_values[1].value, OwnedValue::boolean(true));

  Bytes bad{8};
  // The bad literal is on the second line of the JSON, so the message shows that the parser's
  // position survives the conversion into a Custom error.
  std::string broken = "{\n\"a\": tru}";
  bad.insert(bad.end(), broken.begin(), broken.end());
  auto err = decode(bad);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().kind, DeserializeError::Kind::Custom);
  EXPECT_NE(err.error().message().find(" at line 2 column"), std::string::npos) << err.error().message();
}

TEST(StoredValue, CorruptionTable) {
  using K = DeserializeError::Kind;
  // The object and its 127 arrays make 128 levels, one more than allowed.
  std::string deep_json = "{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}";
  Bytes deep_legacy{8};
  deep_legacy.insert(deep_legacy.end(), deep_json.begin(), deep_json.end());
  Bytes deep_arrays;
  // Each pair is an array with one element, the next array; the innermost holds a null. 128 levels
  // must fail, while the 127 built below must pass, which pins the limit from both sides.
  for (int i = 0; i < 128; ++i) deep_arrays.insert(deep_arrays.end(), {12, 0x81});
  deep_arrays.push_back(11);
  Bytes ok_arrays;
  for (int i = 0; i < 127; ++i) ok_arrays.insert(ok_arrays.end(), {12, 0x81});
  ok_arrays.push_back(11);
  EXPECT_TRUE(decode(ok_arrays));

  struct Case {
    const char* what;
    Bytes bytes;
    K kind;
    std::string message;
  };
  // Messages are matched as fragments. The object with count 1 fails before its key is read,
  // because one item cannot be a pair. The huge array count is 2^57 - 1 with no elements behind
  // it, so reserving that many up front would fail before the expected error could be reached.
  const Case cases[] = {
      {"no code", {}, K::CorruptedValue, "failed to fill whole buffer"},
      {"code 14", {14}, K::CorruptedValue, "No field type is associated with code 14"},
      {"code 255", {255}, K::CorruptedValue, "No field type is associated with code 255"},
      {"extended 1", {7, 1}, K::CorruptedValue, "No extended field type is associated with code 1"},
      {"extended missing", {7}, K::CorruptedValue, "failed to fill whole buffer"},
      {"short u64", {1, 1, 2, 3}, K::CorruptedValue, "failed to fill whole buffer"},
      {"bool 2", {9, 2}, K::CorruptedValue, "invalid bool value on deserialization, data corrupted"},
      {"cut vint", {0, 0x05}, K::CorruptedValue, "Reach end of buffer while reading VInt"},
      {"overlong vint", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81}, K::CorruptedValue, "longer than 64 bits"},
      {"vint past 64 bits", {0, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x82},
       K::CorruptedValue, "longer than 64 bits"},
      {"bad utf8", {0, 0x82, 0xC3, 0x28}, K::CorruptedValue, "stream did not contain valid UTF-8"},
      {"short bytes", {4, 0x85, 1, 2}, K::CorruptedValue, "failed to fill whole buffer"},
      {"short ip", {10, 1, 2, 3}, K::CorruptedValue, "failed to fill whole buffer"},
      {"bad pretok", {7, 0, 0x82, '{', '}'}, K::CorruptedValue, "Failed to parse string data as PreTokenizedString."},
      {"key not text", {13, 0x82, 1, 0, 0, 0, 0, 0, 0, 0, 0, 11}, K::TypeMismatch,
       "Type Mismatch: Expected String but found U64"},
      {"odd object count", {13, 0x81, 0, 0x81, 'k'}, K::CorruptedValue, "without a value"},
      {"huge array count", {12, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81}, K::CorruptedValue,
       "failed to fill whole buffer"},
      {"arrays too deep", deep_arrays, K::CorruptedValue, "nested too deeply"},
      {"legacy not object", {8, '[', ']'}, K::Custom, "object"},
      {"legacy too deep", deep_legacy, K::Custom, "recursion limit"},
  };
  for (const auto& c : cases) {
    auto got = decode(c.bytes);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().kind, c.kind) << c.what;
    EXPECT_NE(got.error().message().find(c.message), std::string::npos)
        << c.what << ": " << got.error().message();
  }

  // A text longer than the record reads what is there; the next value then finds nothing.
  auto cut = read_stored_document(Bytes{0x82, 0, 0, 0, 0, 0, 0x85, 'a', 'b'});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "The value could not be read: failed to fill whole buffer");
  std::size_t left = 9;
  // The length says 5 but two bytes remain: the text is shortened without an error. In the record
  // above, the same cut surfaces only when the second value looks for its field id.
  auto short_text = decode(Bytes{0, 0x85, 'a', 'b'}, &left);
  ASSERT_TRUE(short_text);
  EXPECT_EQ(*short_text, OwnedValue::str("ab"));
  // One value is announced, but the four-byte field id is cut after two.
  EXPECT_FALSE(read_stored_document(Bytes{0x81, 0, 0}));
}

}  // namespace
}  // namespace quernix

namespace quernix {
namespace {

// Damaged records of every shape: decoding must return a value or an error, never crash or
// read past the bytes (ASan watches the reads).
TEST(StoredValue, DamagedRecordsNeverCrash) {
  // The starting record mixes nesting, raw bytes, a pre-tokenized text and a plain text, so that
  // edits can hit counts, lengths, type codes and payloads.
  Document doc;
  OwnedValue::Object object;
  object.emplace("k", OwnedValue::array({OwnedValue::f64(1.5), OwnedValue::pre_tok_str({"p", {{0, 1, 0, "p", 1}}})}));
  doc.add(0, OwnedValue::object(object));
  doc.add(1, OwnedValue::bytes({1, 2, 3}));
  doc.add(2, OwnedValue::str("text"));
  Bytes record;
  ASSERT_TRUE(serialize_stored_document(record, doc));
  // The fixed seed repeats the same sequence in each run, so a failing round can be reproduced.
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    Bytes damaged = record;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      std::size_t at = rng() % damaged.size();
      switch (rng() % 3) {
        case 0: damaged[at] = static_cast<std::uint8_t>(rng()); break;
        // Cutting at 0 empties the record. The check after the switch then ends the edits, since
        // the next one would take a remainder by zero.
        case 1: damaged.resize(at); break;
        default: damaged.insert(damaged.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng()));
      }
      if (damaged.empty()) break;
    }
    // After a resize the old buffer may keep spare room behind its end, where a read too far could
    // go unnoticed. The copy is allocated anew for the bytes that are left.
    Bytes exact(damaged.begin(), damaged.end());  // a buffer of exactly the record's size
    (void)read_stored_document(exact);
  }
  for (int round = 0; round < 2000; ++round) {
    Bytes noise(rng() % 40);
    // Most bytes are 0 to 13, the known type codes, so the noise gets past the first code and into
    // nested values. About one in sixteen can be any byte; without those the high bit would never
    // be set and no count or length could end.
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng() % 16 == 0 ? rng() : rng() % 14);
    (void)read_stored_document(noise);
  }
}

}  // namespace
}  // namespace quernix
