/*
 * Checks that path ids follow first sight and that the ordering maps them to byte-order ranks.
 */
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
  // A failed get registers nothing, so the empty path still receives id 2 next.
  EXPECT_FALSE(map.get(""));
  EXPECT_EQ(map.get_or_register(""), 2u);
  EXPECT_EQ(map.get("a\x01" "b"), std::nullopt);
  EXPECT_EQ(map.size(), 3u);
}

TEST(JsonPathIdMap, OrderingByPathBytes) {
  JsonPathIdMap map;
  // The literal is split so that c is not read as part of the hex escape.
  for (std::string_view p : {"b", "a\x01" "c", "a", "\xC3\xA9", "A"}) map.get_or_register(p);
  const auto o = map.ordering();
  EXPECT_EQ(o.paths, (std::vector<std::string>{"A", "a", "a\x01" "c", "b", "\xC3\xA9"}));
  // Indexed by arrival: b has id 0 and rank 3, A has id 4 and rank 0.
  EXPECT_EQ(o.ordered_id, (std::vector<std::uint32_t>{3, 2, 1, 4, 0}));
}

}  // namespace
}  // namespace quernix
