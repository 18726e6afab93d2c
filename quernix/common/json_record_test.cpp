#include "quernix/common/json_record.h"

#include <gtest/gtest.h>

#include <string>

namespace quernix::json {
namespace {

// An object of `n` keys "k0".."k<n-1>", with key `repeat_of` written again at position `at`.
std::string object_text(std::size_t n, std::size_t repeat_of = SIZE_MAX, std::size_t at = 0) {
  std::string t = "{";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) t += ',';
    std::size_t key = repeat_of != SIZE_MAX && i == at ? repeat_of : i;
    t += "\"k" + std::to_string(key) + "\":" + std::to_string(i);
  }
  return t + "}";
}

// Repeated keys are refused whatever the size of the object, naming the first repeat; the
// large objects take the hashed path.
TEST(JsonRecord, RefusesRepeatedKeysInSmallAndLargeObjects) {
  const struct {
    std::size_t keys, repeat_of, at;
  } cases[] = {{2, 0, 1}, {16, 3, 15}, {17, 0, 16}, {40000, 39990, 39998}, {40000, 5, 6}};
  for (const auto& c : cases) {
    auto v = parse(object_text(c.keys, c.repeat_of, c.at));
    ASSERT_TRUE(v);
    auto r = Record::open(*v, "struct R", {"k0", "k1"}, "struct R with 2 elements");
    ASSERT_FALSE(r) << c.keys;
    EXPECT_EQ(r.error().message, "duplicate field `k" + std::to_string(c.repeat_of) + "`");
  }
  for (std::size_t n : {1u, 16u, 17u, 40000u}) {
    auto v = parse(object_text(n));
    ASSERT_TRUE(v);
    auto r = Record::open(*v, "struct R", {"k0", "absent"}, "struct R with 2 elements");
    ASSERT_TRUE(r) << n;
    EXPECT_EQ((*r).get(0)->uint_value, 0u);
    EXPECT_EQ((*r).get(1), nullptr);
  }
}

}  // namespace
}  // namespace quernix::json
