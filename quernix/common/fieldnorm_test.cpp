/*
 * Checks the field length table and then the reverse lookup against it, which bisects the table
 * and so depends on the strict growth tested first.
 */
#include "quernix/common/fieldnorm.h"

#include <gtest/gtest.h>

namespace quernix {
namespace {

TEST(FieldNorm, TableRows) {
  const std::pair<uint8_t, uint32_t> rows[] = {
      {0, 0},    {39, 39},    {40, 40},      {41, 42},       {47, 54},        {48, 56},
      {49, 60},  {56, 88},    {64, 152},     {80, 536},      {96, 2072},      {112, 8216},
      {128, 32792}, {144, 131096}, {200, 16777240}, {255, 2013265944},
  };
  for (auto [id, length] : rows) EXPECT_EQ(id_to_fieldnorm(id), length) << int(id);
  for (int id = 1; id < 256; ++id) ASSERT_LT(FIELD_NORMS_TABLE[id - 1], FIELD_NORMS_TABLE[id]);
}

TEST(FieldNorm, EncodingTakesTheLargestIdNotAbove) {
  // 41 lies between the entries 40 and 42 and takes the lower id, 40.
  const std::pair<uint32_t, uint8_t> cases[] = {
      {0, 0},       {1, 1},       {39, 39},      {41, 40},          {43, 41},
      {55, 47},     {32791, 127}, {32792, 128},  {2013265943, 254}, {2013265944, 255},
      {4294967295u, 255},
  };
  for (auto [length, id] : cases) EXPECT_EQ(fieldnorm_to_id(length), id) << length;
  for (int id = 0; id < 256; ++id) {
    const uint32_t length = FIELD_NORMS_TABLE[id];
    // An entry gives its own id and one less gives the id before, which fixes each boundary.
    ASSERT_EQ(fieldnorm_to_id(length), id);
    if (id > 0) {
      ASSERT_EQ(fieldnorm_to_id(length - 1), id - 1);
    }
  }
}

}  // namespace
}  // namespace quernix
