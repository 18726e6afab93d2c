/*
 * Checks which columns the JSON walk produces. The first test sends objects through the writer,
 * the file format and the reader, then compares column names and types. The second covers the
 * depth budget, and calls the recording function directly for tokenized text, a refused kind and a
 * key with a 0 byte.
 */
#include "quernix/columnar/json_values.h"

#include <gtest/gtest.h>

#include "quernix/columnar/columnar_file.h"

namespace quernix::columnar {
namespace {

using Object = OwnedValue::Object;

// The column names (without the type code) of the file written from one document.
std::vector<std::pair<std::string, ColumnType>> columns_of(const Object& object, bool expand_dots,
                                                           TextAnalyzer* analyzer = nullptr) {
  ColumnarWriter writer;
  JsonPathWriter path;
  path.push("attrs");
  path.set_expand_dots(expand_dots);
  EXPECT_TRUE(record_json_obj_to_columnar_writer(0, object, kJsonDepthLimit, path, writer, analyzer));
  // The object was recorded as document 0, so the file is written with a row count of 1.
  auto file = write_columnar_file(writer, 1);
  std::vector<std::pair<std::string, ColumnType>> out;
  if (!file) return out;
  auto reader = ColumnarReader::open(OwnedBytes::from_vector(*file));
  if (!reader) return out;
  auto entries = reader->list_columns();
  if (!entries) return out;
  for (const auto& e : *entries) out.emplace_back(e.name, e.handle.type);
  return out;
}

TEST(JsonColumns, PathsAndKinds) {
  using P = std::vector<std::pair<std::string, ColumnType>>;
  // Null and the empty array record nothing, so "gone" and "none" must be absent from the list
  // below, while "mixed" gives two columns of the same name, one per type.
  Object obj{{"size", OwnedValue::u64(3)}, {"color", OwnedValue::str("red")}, {"gone", OwnedValue::null()},
             {"none", OwnedValue::array({})}, {"mixed", OwnedValue::array({OwnedValue::i64(-1), OwnedValue::str("x")})},
             {"when", OwnedValue::date(DateTime{123456789})}, {"ok", OwnedValue::boolean(true)}};
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows:
  // the "c" of "color" would become part of it. "mixed" starts with no hex digit and needs no
  // split.
  EXPECT_EQ(columns_of(obj, false), (P{{"attrs\x01" "color", ColumnType::Str},
                                       {"attrs\x01mixed", ColumnType::I64},
                                       {"attrs\x01mixed", ColumnType::Str},
                                       {"attrs\x01ok", ColumnType::Bool},
                                       {"attrs\x01size", ColumnType::I64},
                                       {"attrs\x01when", ColumnType::DateTime}}));
  // With expansion on, the key "a.b" must give the same column as "b" inside "a"; with it off, the
  // dot stays in the name.
  Object dotted{{"a.b", OwnedValue::u64(1)}};
  Object nested{{"a", OwnedValue::object({{"b", OwnedValue::u64(1)}})}};
  EXPECT_EQ(columns_of(dotted, true), columns_of(nested, true));
  EXPECT_EQ(columns_of(dotted, false), (P{{"attrs\x01" "a.b", ColumnType::I64}}));
  // An empty key still adds its separator, so the path ends in 0x01.
  Object empty_key{{"", OwnedValue::u64(1)}};
  EXPECT_EQ(columns_of(empty_key, false), (P{{"attrs\x01", ColumnType::I64}}));
}

TEST(JsonColumns, DepthTokensAndRefusals) {
  // A leaf nested in 19 objects is kept, in 20 dropped.
  auto nest = [](int levels) {
    OwnedValue v = OwnedValue::u64(7);
    for (int i = 0; i < levels; ++i) v = OwnedValue::object({{"k", v}});
    return Object{{"top", v}};
  };
  // The value of "top" starts with 20 levels and each object around the leaf takes one: after 19
  // the leaf still has 1, after 20 it has 0.
  EXPECT_EQ(columns_of(nest(19), false).size(), 1u);
  EXPECT_TRUE(columns_of(nest(20), false).empty());

  // One writer and one path serve the remaining cases, so each call must leave the path at "f" for
  // the next.
  ColumnarWriter writer;
  JsonPathWriter path;
  path.push("f");
  TextAnalyzer analyzer = TextAnalyzer::whitespace();
  Object text{{"t", OwnedValue::str("two words")}};
  ASSERT_TRUE(record_json_obj_to_columnar_writer(0, text, kJsonDepthLimit, path, writer, &analyzer));
  auto cols = *writer.serialize_columns(1, nullptr);
  ASSERT_EQ(cols.size(), 1u);
  EXPECT_EQ(cols[0].sorted_terms, (std::vector<std::string>{"two", "words"}));

  Object bytes{{"b", OwnedValue::bytes({1, 2})}};
  auto r = record_json_obj_to_columnar_writer(0, bytes, kJsonDepthLimit, path, writer, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "not implemented: Bytes support in dynamic fields is not yet implemented");
  EXPECT_EQ(path.as_str(), "f") << "the path is restored after a refusal";
  // A key with a 0 byte is recorded under its '0' form, whatever the leaf's type.
  Object zero{{std::string("z\0", 2), OwnedValue::u64(1)}};
  EXPECT_TRUE(record_json_obj_to_columnar_writer(0, zero, kJsonDepthLimit, path, writer, nullptr));
}

}  // namespace
}  // namespace quernix::columnar
