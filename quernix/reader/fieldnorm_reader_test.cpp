/*
 * Checks, on a composite file built in memory, that each field gets its own slice of norm bytes,
 * that a field without norms is named in the error, and that the constant reader gives length 1.
 */
#include "quernix/reader/fieldnorm_reader.h"

#include <gtest/gtest.h>

namespace quernix {
namespace {

// Only the name matters here, as it appears in the error message.
FieldEntry named(std::string name) {
  FieldEntry e;
  e.name = std::move(name);
  return e;
}

TEST(FieldNormReaders, ReadsEachFieldsBytesAndNamesMissingOnes) {
  // field 0: norms for 3 documents; field 2: norms for 2; field 1 recorded none.
  FileSlice data(OwnedBytes::from_string("\x01\x02\x03\x09\x08"));
  // Each entry maps a field and an index to a start and end offset: field 2 gets bytes 3 to 5, so
  // two documents. Field 1 has an entry under index 1 only, and get_field must not take it for the
  // field's norms.
  CompositeFile file(data, {{{0, 0}, {0, 3}}, {{2, 0}, {3, 5}}, {{1, 1}, {0, 1}}});
  SchemaBuilder b;
  b.add_field(named("title"));
  b.add_field(named("id"));
  b.add_field(named("body"));
  Schema schema = std::move(b).build();
  FieldNormReaders readers(file);
  auto body = readers.get_field(2, schema);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->num_docs(), 2u);
  EXPECT_EQ(body->fieldnorm_id(0), 9);
  EXPECT_EQ(body->fieldnorm_id(1), 8);
  auto id = readers.get_field(1, schema);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().kind, QuernixError::Kind::SchemaError);
  EXPECT_NE(id.error().message().find(
                "Field norm not found for field id. Was the field set to record norm during indexing?"),
            std::string::npos)
      << id.error().message();
  auto constant = FieldNormReader::constant(10);
  EXPECT_EQ(constant.num_docs(), 10u);
  EXPECT_EQ(constant.fieldnorm_id(9), 1);
  EXPECT_EQ(constant.fieldnorm(9), 1u);
}

}  // namespace
}  // namespace quernix
