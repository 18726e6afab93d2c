/*
 * Checks the debug and display forms of floats at values where the layout changes.
 */
#include "quernix/common/float_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quernix {
namespace {

TEST(FloatText, ShortestDigitsInBothForms) {
  // 0.0001 and 1e16 lie on the two limits: the first is still plain, the second takes an exponent.
  const std::pair<double, std::string> f64_debug[] = {
      {1.0, "1.0"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {0.0, "0.0"}, {1e16, "1e16"},
      {123456789012345.0, "123456789012345.0"}, {1.5e-7, "1.5e-7"}, {0.0001, "0.0001"},
      {-0.0, "-0.0"}, {std::numeric_limits<double>::infinity(), "inf"}, {std::nan(""), "NaN"}};
  for (const auto& [v, debug] : f64_debug) EXPECT_EQ(f64_debug_text(v), debug);
  // Digits must come from the float itself; widened to double, 0.1f would print as
  // 0.10000000149011612.
  const std::pair<float, std::string> f32_display[] = {
      {2.0f, "2"}, {0.1f, "0.1"}, {1.1920929e-7f, "0.00000011920929"}, {2.2f, "2.2"},
      {1e20f, "100000000000000000000"}};
  for (const auto& [v, text] : f32_display) EXPECT_EQ(f32_display_text(v), text);
  EXPECT_EQ(f32_debug_text(0.1f), "0.1");
  EXPECT_EQ(f32_debug_text(3.0f), "3.0");
}

}  // namespace
}  // namespace quernix
