/*
 * Tests the round trip between CompositeFileWriter, which appends field bodies and a footer, and
 * CompositeFile, which finds each body again by field and index. The writer tests compare exact
 * footer bytes, so they also fix the stored format. The footer holds a count, then for each range
 * the growth of its start offset, the field id in 4 bytes and the index, and last the footer's own
 * length in 4 bytes. In the variable-length numbers the high bit marks the last byte.
 */
#include "quernix/termdict/composite_file.h"

#include <gtest/gtest.h>

#include "quernix/directory/test_support.h"

namespace quernix {
namespace {

TEST(CompositeFile, LooksUpFieldSlices) {
  FileSlice data(OwnedBytes::from_string("\x01\x02\x03\x09\x08"));
  // Each entry is a (field, index) pair and its byte range: field 2 has bytes 3 to 5, hence the
  // length 2 below.
  CompositeFile file(data, {{{0, 0}, {0, 3}}, {{2, 0}, {3, 5}}, {{1, 1}, {0, 1}}});
  ASSERT_TRUE(file.open_read_with_idx(0));
  EXPECT_EQ(file.open_read_with_idx(2)->len(), 2u);
  EXPECT_FALSE(file.open_read_with_idx(1));  // only (1, 1) exists, and callers ask for index 0
  EXPECT_TRUE(file.open_read_with_idx(1, 1));
}

std::vector<uint8_t> composite_file_bytes_of(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(static_cast<uint8_t>(b));
  return out;
}

TEST(CompositeFileWriter, FooterBytesAndRoundTrip) {
  {
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    CompositeFileWriter w(testing::vec_write_ptr(bytes));
    ASSERT_TRUE(w.close());
    // A count of zero takes one byte, 0x80, so the footer length is 1.
    EXPECT_EQ(*bytes, composite_file_bytes_of({0x80, 1, 0, 0, 0}));
    auto file = CompositeFile::open(FileSlice(OwnedBytes::from_vector(*bytes)));
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->open_read_with_idx(0));
  }
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  CompositeFileWriter w(testing::vec_write_ptr(bytes));
  ASSERT_TRUE(w.announce_field(0).write_all(std::vector<uint8_t>(300, 7)));
  w.announce_field(2);
  w.announce_field(5);  // nothing written: an empty range, still listed
  ASSERT_TRUE(w.announce_field(5 + 1).write_all(std::string_view("xy")));
  ASSERT_TRUE(w.close());
  std::vector<uint8_t> footer(bytes->begin() + 302, bytes->end());
  // The second start is 300 = 44 + 2 * 128, written 0x2C 0x82; the next two starts add 0. Lengths
  // are not stored: a range ends where the next one starts, and the last at the footer. 0x1A
  // counts 1 + 6 + 7 + 6 + 6 bytes.
  EXPECT_EQ(footer, composite_file_bytes_of({0x84, 0x80, 0,    0, 0, 0, 0x80, 0x2C, 0x82, 2, 0, 0,
                                             0,    0x80, 0x80, 5, 0, 0, 0,    0x80, 0x80, 6, 0, 0,
                                             0,    0x80, 0x1A, 0, 0, 0}));

  auto file = CompositeFile::open(FileSlice(OwnedBytes::from_vector(*bytes)));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->open_read_with_idx(0)->len(), 300u);
  EXPECT_EQ(file->open_read_with_idx(2)->len(), 0u);
  EXPECT_EQ(file->open_read_with_idx(5)->len(), 0u);
  EXPECT_EQ(file->open_read_with_idx(6)->read_bytes()->as_string_view(), "xy");
  EXPECT_FALSE(file->open_read_with_idx(6, 1));

  CompositeFileWriter twice(testing::vec_write_ptr(std::make_shared<std::vector<uint8_t>>()));
  twice.announce_field(3);
  // Both calls mean index 0, and a (field, index) pair may be announced only once.
  EXPECT_THROW(twice.announce_field(3), Panic);
}

TEST(CompositeFileWriter, TwoFieldsAtZeroAndThreeHundred) {
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  CompositeFileWriter w(testing::vec_write_ptr(bytes));
  ASSERT_TRUE(w.announce_field(0).write_all(std::vector<uint8_t>(300, 1)));
  w.announce_field(2);
  ASSERT_TRUE(w.close());
  std::vector<uint8_t> tail(bytes->begin() + 300, bytes->end());
  EXPECT_EQ(tail,
            composite_file_bytes_of({0x82, 0x80, 0, 0, 0, 0, 0x80, 0x2C, 0x82, 2, 0, 0, 0, 0x80,  //
                                     0x0E, 0, 0, 0}));
}

TEST(CompositeFile, DamagedFootersAreInvalidData) {
  const std::vector<std::vector<uint8_t>> damaged = {
      composite_file_bytes_of({1, 0, 0}),                       // shorter than the length
      composite_file_bytes_of({0x80, 2, 0, 0, 0}),              // footer longer than the body
      composite_file_bytes_of({0x81, 0x80, 1, 0, 6, 0, 0, 0}),  // cut inside the field id
      composite_file_bytes_of(
          {0x81, 0x85, 1, 0, 0, 0, 0x80, 7, 0, 0, 0}),  // range starts past the footer
      composite_file_bytes_of({0x01, 1, 0, 0, 0}),      // cut inside the count
  };
  for (const auto& d : damaged) {
    auto file = CompositeFile::open(FileSlice(OwnedBytes::from_vector(d)));
    // Each case must fail in open itself, before a range is asked for.
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind(), IoErrorKind::InvalidData);
  }
}

}  // namespace
}  // namespace quernix
