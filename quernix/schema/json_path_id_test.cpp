#include "quernix/schema/json_path_id.h"

#include <gtest/gtest.h>

namespace quernix {
namespace {

TEST(JsonPathIdMap, DenseIdsInFirstSeenOrder) {
  EXPECT_EQ(json_path_hash(""), 0xaf64724c8602eb6eull);
  JsonPathIdMap map;
  EXPECT_EQ(map.get_or_register("a"), 0u);
  EXPECT_EQ(map.get_or_register("b"), 1u);
  EXPECT_EQ(map.get_or_register("a"), 0u);
  EXPECT_FALSE(map.get(""));
  EXPECT_EQ(map.get_or_register(""), 2u);
  EXPECT_EQ(map.get("a\x01" "b"), std::nullopt);
  EXPECT_EQ(map.size(), 3u);
}

}  // namespace
}  // namespace quernix
