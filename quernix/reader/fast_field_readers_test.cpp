/*
 * Checks column lookup by name and type, first through a real index written to a temporary folder
 * and then on a columnar file put together in memory. The first test covers hits, absent columns
 * and a field that is not fast; the second covers columns whose bytes cannot be opened. Both use
 * the same schema, whose fields are addressed by number when documents are built.
 */
#include "quernix/reader/fast_field_readers.h"

#include <gtest/gtest.h>

#include "quernix/directory/test_support.h"
#include "quernix/index/index.h"
#include "quernix/indexer/index_writer.h"
#include "quernix/indexer/index_writer_config.h"
#include "quernix/reader/segment_reader.h"

namespace quernix {
namespace {

using columnar::ColumnType;

// Field numbers follow the order of the add_field calls: attrs is 0, price 1, slow 2 and addr 3.
// The documents below rely on it, so a new field belongs at the end.
Schema columns_schema() {
  SchemaBuilder b;
  JsonObjectOptions json;
  json.fast.enabled = true;
  b.add_field({"attrs", FieldType::json_object(json)});
  NumericOptions fast;
  fast.fast = true;
  b.add_field({"price", FieldType::u64(fast)});
  b.add_field({"slow", FieldType::u64(NumericOptions{})});
  IpAddrOptions ip;
  ip.fast = true;
  b.add_field({"addr", FieldType::ip_addr(ip)});
  return std::move(b).build();
}

TEST(FastFieldReaders, ColumnByTypeFindsTheColumnOfAFieldOrJsonPath) {
  testing::TempFolder folder;
  IndexBuilder builder;
  builder.schema(columns_schema());
  Index index = Index::create_at_path(builder, folder.path()).value();
  {
    // One indexing thread and a single commit keep both documents in one segment, with doc ids in
    // the order they were added; the checks below depend on both.
    auto w = IndexWriter::open(index, {1, kWriterMemoryBudget}).value();
    // attrs.size holds a number in doc 0 and a text in doc 1: two columns under one path.
    Document d0;
    d0.add(0, OwnedValue::object({{"size", OwnedValue::u64(5)}, {"name", OwnedValue::str("x")}}));
    // A value in the field that is not fast, so the later error for "slow" comes from its
    // configuration and not from a lack of data.
    d0.add(2, OwnedValue::u64(1));
    ASSERT_TRUE(w.add_document(std::move(d0)));
    Document d1;
    d1.add(0, OwnedValue::object({{"size", OwnedValue::str("big")}}));
    d1.add(1, OwnedValue::u64(7));
    Ipv6Addr a{};
    // The address is in network byte order, so 9 in its last byte reads back as the 128-bit number
    // 9.
    a[15] = 9;
    d1.add(3, OwnedValue::ip_addr(a));
    ASSERT_TRUE(w.add_document(std::move(d1)));
    ASSERT_TRUE(w.commit());
  }
  const auto metas = index.searchable_segment_metas().value();
  ASSERT_EQ(metas.size(), 1u);
  SegmentReader reader = SegmentReader::open(index.segment(metas[0])).value();
  const FastFieldReaders& fast = reader.fast_fields();

  // No type: the first column in key order, the number (JSON integers are I64) before the text.
  auto any = fast.column_by_type(std::nullopt, "attrs.size").value();
  ASSERT_TRUE(any);
  ASSERT_EQ(any->type, ColumnType::I64);
  EXPECT_EQ(std::get<columnar::Column<int64_t>>(any->column).first(0), 5);

  auto text = fast.column_by_type(ColumnType::Str, "attrs.size").value();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->type, ColumnType::Str);
  const auto& str = std::get<columnar::StrColumn>(text->column);
  // Doc 0 has a number under this path, so the text column holds nothing for it.
  EXPECT_FALSE(str.bytes.ordinals.first(0));
  // A text column stores ordinals into a dictionary: the document's ordinal is fetched first, then
  // the term it stands for.
  EXPECT_EQ(str.bytes.term(str.bytes.ordinals.first(1).value()).value(), "big");

  auto price = fast.column_by_type(ColumnType::U64, "price").value();
  ASSERT_TRUE(price);
  EXPECT_EQ(std::get<columnar::Column<uint64_t>>(price->column).first(1), 7u);
  // Only doc 1 was given a price.
  EXPECT_FALSE(std::get<columnar::Column<uint64_t>>(price->column).first(0));

  auto addr = fast.column_by_type(std::nullopt, "addr").value();
  ASSERT_TRUE(addr);
  EXPECT_EQ(addr->type, ColumnType::IpAddr);
  EXPECT_EQ(std::get<columnar::Column<columnar::U128>>(addr->column).first(1), columnar::U128{9});

  // Absent fields, paths, columns and types are no error.
  for (auto [type, name] : std::initializer_list<std::pair<std::optional<ColumnType>, const char*>>{
           {ColumnType::Bool, "price"},
           {std::nullopt, "missing"},
           {std::nullopt, "attrs"},
           {std::nullopt, "attrs.nothing"},
           {std::nullopt, "price.x"}}) {
    auto r = fast.column_by_type(type, name);
    // Two levels are checked: the call must succeed, and the optional inside it must be empty.
    ASSERT_TRUE(r) << name << ": " << r.error().message();
    EXPECT_FALSE(*r) << name;
  }
  // Unlike the names above, this field exists in the schema but is not fast, which is an error and
  // not an empty result.
  auto slow = fast.column_by_type(std::nullopt, "slow");
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, QuernixError::Kind::InvalidArgument);
  EXPECT_EQ(slow.error().text, "Field \"slow\" is not configured as fast field");
}

TEST(FastFieldReaders, AColumnThatDoesNotOpenIsAnErrorAndLaterColumnsAreNotTried) {
  // "price" stored twice: a damaged I64 column, then a sound-looking U64 one after it.
  std::vector<columnar::SerializedColumn> columns(2);
  // The key is built from both name and type, so one name can have two columns, and I64 sorts
  // before U64.
  columnar::prepare_column_key("price", ColumnType::I64, columns[0].key);
  columns[0].type = ColumnType::I64;
  columns[0].bytes = {0xff, 0xff, 0xff};
  columnar::prepare_column_key("price", ColumnType::U64, columns[1].key);
  columns[1].type = ColumnType::U64;
  columns[1].bytes = {0xff, 0xff, 0xff};
  auto file = columnar::assemble_columnar_file(columns, 1).value();
  // Opening succeeds despite the damage, because the bytes of a column are not parsed until that
  // column is opened.
  auto fast = FastFieldReaders::open(FileSlice(OwnedBytes::from_vector(std::move(file))),
                                     columns_schema())
                  .value();
  // The schema has "price" as a fast field, so the name resolves and the failure comes from
  // opening the I64 column.
  auto any = fast.column_by_type(std::nullopt, "price");
  ASSERT_FALSE(any);
  EXPECT_EQ(any.error().kind, QuernixError::Kind::IoError);
  // A wanted type skips the other columns unopened.
  auto wrong_type = fast.column_by_type(ColumnType::Bool, "price");
  ASSERT_TRUE(wrong_type);
  // Had either column been opened, this would be an error instead of an empty result.
  EXPECT_FALSE(*wrong_type);
}

}  // namespace
}  // namespace quernix
