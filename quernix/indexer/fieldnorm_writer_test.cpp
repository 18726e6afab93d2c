/*
 * Checks which fields keep fieldnorms, then writes composite files in memory and compares their
 * sections byte by byte. The schema covers both qualifying fields and several reasons for not
 * qualifying, and its numbered ids are used directly in the tests. Each non-empty case records,
 * fills to the document count and only then serializes.
 */
#include "quernix/indexer/fieldnorm_writer.h"

#include <gtest/gtest.h>

#include "quernix/directory/test_support.h"
#include "quernix/reader/fieldnorm_reader.h"

namespace quernix {
namespace {

TextOptions text(bool fieldnorms) {
  TextOptions o;
  o.indexing = TextFieldIndexing{RecordOption::Position, fieldnorms, "default"};
  return o;
}

Schema schema() {
  SchemaBuilder b;
  b.add_field({"title", FieldType::str(text(true))});                        // 0
  b.add_field({"raw", FieldType::str(text(false))});                         // 1
  b.add_field({"stored_only", FieldType::str(TextOptions{})});               // 2
  b.add_field({"count", FieldType::u64(NumericOptions{true, true, false, false, false})});  // 3
  b.add_field({"unindexed", FieldType::u64(NumericOptions{false, true, false, false, false})});
  b.add_field({"tag", FieldType::facet(FacetOptions{})});                    // 5
  JsonObjectOptions json;
  // Indexed on purpose: a JSON field is left out because of its kind, not for lack of indexing.
  json.indexing = TextFieldIndexing{};
  b.add_field({"attrs", FieldType::json_object(json)});                      // 6
  b.add_field({"addr", FieldType::ip_addr(IpAddrOptions{false, false, true, true})});  // 7
  return std::move(b).build();
}

// Dereferences the lookup directly, so it is meant for fields whose section exists.
std::vector<uint8_t> section(const CompositeFile& file, Field f) {
  auto bytes = file.open_read_with_idx(f)->read_bytes().value();
  return {bytes.data(), bytes.data() + bytes.size()};
}

TEST(FieldNormsWriter, QualifyingFields) {
  EXPECT_EQ(fields_with_fieldnorms(schema()), (std::vector<Field>{0, 3, 7}));
}

TEST(FieldNormsWriter, GapsTailAndSerializedSections) {
  const Schema s = schema();
  FieldNormsWriter w = FieldNormsWriter::for_schema(s);
  // Three fields qualify and each reserves 1000 bytes up front, before anything is recorded.
  EXPECT_EQ(w.mem_usage(), 3000u);
  w.record(2, 0, 41);
  w.record(5, 0, 32792);
  w.record(6, 0, 7);
  w.record(0, 3, 2);
  w.record(1, 1, 9);  // no fieldnorms: ignored
  // After document 6 the field holds 7 bytes. Document 5 was recorded and 4 was only a padded gap,
  // but both lie below that size and panic. The check comes before any change, so the bytes
  // expected below are unaffected.
  EXPECT_THROW(w.record(5, 0, 1), Panic);
  EXPECT_THROW(w.record(4, 0, 1), Panic);
  w.fill_up_to_max_doc(10);

  auto bytes = std::make_shared<std::vector<uint8_t>>();
  ASSERT_TRUE(w.serialize(FieldNormsSerializer(CompositeFileWriter(testing::vec_write_ptr(bytes))),
                          nullptr));
  auto file = CompositeFile::open(FileSlice(OwnedBytes::from_vector(*bytes))).value();
  // Ids are coarser than lengths: 41 is stored as 40, and 32792 as the single byte 128. Documents
  // 0, 1, 3 and 4 are gaps, and 7 to 9 come from the final fill.
  EXPECT_EQ(section(file, 0), (std::vector<uint8_t>{0, 0, 40, 0, 0, 128, 7, 0, 0, 0}));
  EXPECT_EQ(section(file, 3), (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Nothing was recorded for field 7, yet it has a full section of zeros.
  EXPECT_EQ(section(file, 7), std::vector<uint8_t>(10, 0));
  for (Field none : {1u, 2u, 4u, 5u, 6u}) EXPECT_FALSE(file.open_read_with_idx(none)) << none;
  auto reader = FieldNormReaders(file).get_field(0, s);
  ASSERT_TRUE(reader);
  // The reader returns the stored id, not the length decoded from it.
  EXPECT_EQ(reader->fieldnorm_id(5), 128);
}

TEST(FieldNormsWriter, MappedOrderAndWriteErrors) {
  const Schema s = schema();
  FieldNormsWriter w = FieldNormsWriter::for_schema(s);
  // Lengths 1, 2 and 3 map to the same ids, so the reversed section is easy to read off.
  for (uint32_t d = 0; d < 3; ++d) w.record(d, 0, d + 1);
  w.fill_up_to_max_doc(3);
  const DocIdMapping reversed = DocIdMapping::from_new_to_old({2, 1, 0});
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  ASSERT_TRUE(w.serialize(FieldNormsSerializer(CompositeFileWriter(testing::vec_write_ptr(bytes))),
                          &reversed));
  auto file = CompositeFile::open(FileSlice(OwnedBytes::from_vector(*bytes))).value();
  EXPECT_EQ(section(file, 0), (std::vector<uint8_t>{3, 2, 1}));

  // With no documents the mapping is empty and no fill is needed. The section must still exist,
  // with zero bytes in it.
  const DocIdMapping none = DocIdMapping::from_new_to_old({});
  FieldNormsWriter empty = FieldNormsWriter::for_schema(s);
  bytes->clear();
  ASSERT_TRUE(empty.serialize(
      FieldNormsSerializer(CompositeFileWriter(testing::vec_write_ptr(bytes))), &none));
  file = CompositeFile::open(FileSlice(OwnedBytes::from_vector(*bytes))).value();
  EXPECT_TRUE(section(file, 0).empty());

  auto failing = std::make_shared<std::vector<uint8_t>>();
  // An error from the underlying output has to come back through serialize instead of being lost.
  EXPECT_FALSE(w.serialize(
      FieldNormsSerializer(CompositeFileWriter(WritePtr(
          std::make_unique<testing::VecWrite>(failing, 2), 0))),
      nullptr));
}

}  // namespace
}  // namespace quernix
