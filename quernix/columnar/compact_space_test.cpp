/*
 * Checks the range choice, the code mapping, the exact bytes written and the reader's refusals.
 * Small hand-computed cases fix the format and the cost rule, while a seeded random column is
 * compared with a plain scan over its values. Blocks made by the serializers are opened after
 * removing the value count and codec byte, because the reader expects to start at the codes.
 */
#include "quernix/columnar/compact_space.h"

#include <gtest/gtest.h>

#include <random>

#include "quernix/common/vint.h"

namespace quernix::columnar {
namespace {

// Leaves out compact_start, so that expected ranges can be written as plain pairs.
std::vector<std::pair<U128, U128>> ranges_of(const CompactSpace& s) {
  std::vector<std::pair<U128, U128>> out;
  for (const auto& r : s.ranges()) out.emplace_back(r.first, r.last);
  return out;
}

// n is passed separately from the values because it weighs the savings: the same distinct values
// can give different ranges for different n.
CompactSpace build(std::vector<U128> values, uint64_t n) {
  auto s = build_compact_space(std::set<U128>(values.begin(), values.end()), n);
  EXPECT_TRUE(s);
  return *s;
}

TEST(CompactSpace, BuildingCutsBlanksThatPay) {
  constexpr U128 k64 = U128{1} << 64;
  constexpr U128 kMax = ~U128{0};
  struct Case {
    std::vector<U128> values;
    uint64_t n;
    std::vector<std::pair<U128, U128>> ranges;
    uint32_t amplitude;
  };
  // In {10, 11, 13} the missing 12 is too small a blank and keeps its code, hence amplitude 4. For
  // 0 and 2^64 the width falls from 65 bits to 2. The two cases with 0 and 1000 differ only in n:
  // 8 bits saved per value give 16 for n = 2 and 80 for n = 10, on either side of the cost of 36.
  std::vector<Case> cases = {
      {{77}, 1, {{77, 77}}, 1},
      {{10, 11, 13}, 3, {{10, 13}}, 4},
      {{0, k64}, 2, {{0, 0}, {k64, k64}}, 2},
      {{0, 1000}, 2, {{0, 1000}}, 1001},
      {{0, 1000}, 10, {{0, 0}, {1000, 1000}}, 2},
      {{}, 0, {{0, 0}}, 1},
      {{kMax}, 1, {{kMax, kMax}}, 1},
  };
  for (const auto& c : cases) {
    CompactSpace s = build(c.values, c.n);
    EXPECT_EQ(ranges_of(s), c.ranges);
    EXPECT_EQ(s.amplitude(), c.amplitude);
  }
}

TEST(CompactSpace, CodesAndGaps) {
  // Codes 1 to 3 stand for 10 to 12 and code 4 for 1000. The gap indexes run from 0, before the
  // first range, to 2, after the last.
  CompactSpace s = CompactSpace::from_ranges({{10, 12}, {1000, 1000}});
  EXPECT_EQ(s.compact_to_value(4), U128{1000});
  EXPECT_EQ(std::get<uint32_t>(s.value_to_compact(11)), 2u);
  EXPECT_EQ(std::get<size_t>(s.value_to_compact(500)), 1u);
  EXPECT_EQ(std::get<size_t>(s.value_to_compact(5)), 0u);
  EXPECT_EQ(std::get<size_t>(s.value_to_compact(2000)), 2u);
}

TEST(CompactSpace, GoldenBlock) {
  std::vector<U128> values{12, 10, 20, 10};
  std::vector<uint8_t> out;
  ASSERT_TRUE(serialize_u128_values_in_space(values, CompactSpace::from_ranges({{10, 12}, {20, 20}}), out));
  // The codes are 3, 1, 4, 1 in 3 bits each, lowest bits first: 3 + (1 << 3) + (4 << 6) + (1 << 9)
  // = 0x030B, stored as 0B 03. The footer length 0x11 is 8 zero bytes and 9 one-byte fields.
  EXPECT_EQ(out, (std::vector<uint8_t>{0x84, 0x01, 0x0B, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0x8A, 0x94,
                                       0x84, 0x03, 0x82, 0x8A, 0x82, 0x88, 0x80, 0x11, 0, 0, 0}));
  out.clear();
  ASSERT_TRUE(serialize_u128_values({}, out));
  // Without values the footer still describes the range 0..0: 8 zero bytes and 7 one-byte fields.
  EXPECT_EQ(load_u32_le(out.data() + out.size() - 4), 15u);
}

std::shared_ptr<CompactSpaceReader> open_values(const std::vector<uint8_t>& block) {
  ByteSpan cursor(block);
  EXPECT_TRUE(VInt::read_u64(cursor));
  auto owned = OwnedBytes::from_vector(block);
  // The cursor has moved past the value count, so the size difference is that count's length; the
  // extra 1 skips the codec byte.
  auto r = CompactSpaceReader::open(owned.slice_from(block.size() - cursor.size() + 1));
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : nullptr;
}

TEST(CompactSpace, ReaderRangesAgainstModel) {
  std::mt19937_64 rng(11);
  std::vector<U128> values;
  const U128 base = (U128{0xFFFF} << 32);  // IPv4-mapped addresses
  // Three clusters far apart force large blanks to be dropped, and the many repeats make rows
  // share codes.
  for (int i = 0; i < 3000; ++i) {
    switch (rng() % 3) {
      case 0: values.push_back(base + (rng() % 500)); break;
      case 1: values.push_back((U128{0x20010db8} << 96) + (rng() % 50)); break;
      default: values.push_back(1); break;
    }
  }
  std::vector<uint8_t> block;
  ASSERT_TRUE(serialize_u128_values(values, block));
  auto reader = open_values(block);
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->num_vals(), values.size());
  for (uint32_t r = 0; r < values.size(); ++r) ASSERT_EQ(reader->get_val(r), values[r]);
  EXPECT_EQ(reader->max_value(), (U128{0x20010db8} << 96) + 49);
  // These cover everything, a stretch between clusters, part of a cluster, a start in a gap with
  // its end on a value, reversed bounds and a single value.
  std::vector<std::pair<U128, U128>> queries = {
      {0, ~U128{0}}, {2, base - 1}, {base + 100, base + 200}, {base + 600, U128{0x20010db8} << 96},
      {5, 1}, {1, 1}};
  for (auto [lo, hi] : queries) {
    std::vector<uint32_t> expected, got;
    for (uint32_t r = 10; r < values.size(); ++r) {
      if (lo <= values[r] && values[r] <= hi) expected.push_back(r);
    }
    // The end lies far beyond the 3000 rows to exercise the clamping, and starting at 10 shows
    // that earlier rows are left out.
    reader->get_row_ids_for_value_range(lo, hi, 10, 1'000'000, got);
    EXPECT_EQ(got, expected);
  }
  CompactCodeReader codes(reader);
  EXPECT_EQ(codes.max_value(), reader->space().amplitude());
  std::vector<uint32_t> by_code, by_value;
  // Code 0 belongs to no value, so this must find the same rows as codes 1 to 3.
  codes.get_row_ids_for_value_range(0, 3, 0, 3000, by_code);
  reader->get_row_ids_for_value_range(0, reader->space().compact_to_value(3), 0, 3000, by_value);
  EXPECT_EQ(by_code, by_value);
}

TEST(CompactSpace, ReaderCorruptionTable) {
  std::vector<U128> values{12, 10, 20, 10};
  std::vector<uint8_t> good;
  ASSERT_TRUE(serialize_u128_values_in_space(values, CompactSpace::from_ranges({{10, 12}, {20, 20}}), good));
  // good: 84 01 | 0B 03 | footer (17 bytes) | 11 00 00 00; the reader starts at the codes.
  std::vector<uint8_t> codes_and_footer(good.begin() + 2, good.end());
  // Appends the true footer length, so a case built with it fails because of the footer's content
  // or the codes, not a wrong length.
  auto footer_of = [&](std::vector<uint8_t> footer) {
    std::vector<uint8_t> b{0x0B, 0x03};
    b.insert(b.end(), footer.begin(), footer.end());
    append_u32_le(static_cast<uint32_t>(footer.size()), b);
    return b;
  };
  const std::vector<uint8_t> flags(8, 0);
  // Puts the eight skipped bytes in front, so each case lists only the fields from min onwards.
  auto cat = [&](std::vector<uint8_t> tail) {
    auto f = flags;
    f.insert(f.end(), tail.begin(), tail.end());
    return footer_of(f);
  };
  auto bad_code = codes_and_footer;
  bad_code[1] = 0x0F;  // the last code becomes 7, above the amplitude 4
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  // Each row must pass all checks that come before the one it targets. For instance, 0x90 claims
  // 16 values, which need 6 bytes at 3 bits each where only 2 are present, and the long span
  // decodes to 2^35.
  std::vector<Case> cases = {
      {"too short", {1, 2}, "Corrupted compact space: too short"},
      {"footer length too large", {0, 0, 0, 0, 9, 0, 0, 0}, "Corrupted compact space: footer length out of bounds"},
      {"footer of 7 bytes", footer_of(std::vector<uint8_t>(7, 0)), "failed to fill whole buffer"},
      {"footer of 8 bytes", cat({}), "Reach end of buffer while reading VInt"},
      {"cut max", cat({0x8A, 0x14}), "Reach end of buffer while reading VInt"},
      {"no width", cat({0x8A, 0x94, 0x84}), "failed to fill whole buffer"},
      {"no range count", cat({0x8A, 0x94, 0x84, 0x03}), "Reach end of buffer while reading VInt"},
      {"range count too large", cat({0x8A, 0x94, 0x84, 0x03, 0xFF, 0x8A, 0x82}), "Corrupted compact space: range count beyond the footer"},
      {"width 40", cat({0x8A, 0x94, 0x84, 40, 0x81, 0x8A, 0x82}), "Corrupted compact space: code width above 32 bits"},
      {"overlapping ranges", cat({0x8A, 0x94, 0x84, 0x03, 0x82, 0x8A, 0x82, 0x80, 0x80}), "Corrupted compact space: ranges overlap"},
      {"span past 32 bits", cat({0x8A, 0x94, 0x84, 0x03, 0x81, 0x8A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81}), "Corrupted compact space: codes past 32 bits"},
      {"code outside space", bad_code, "Corrupted compact space: code outside the space"},
      {"codes too short", cat({0x8A, 0x94, 0x90, 0x03, 0x82, 0x8A, 0x82, 0x88, 0x80}), "Corrupted compact space: codes too short"},
  };
  for (const auto& c : cases) {
    auto r = CompactSpaceReader::open(OwnedBytes::from_vector(c.bytes));
    ASSERT_FALSE(r) << c.name;
    // Comparing the whole message shows which check refused the bytes, not merely that one did.
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
  // The undamaged bytes must open, otherwise the refusals above would prove little.
  ASSERT_TRUE(CompactSpaceReader::open(OwnedBytes::from_vector(codes_and_footer)));
}

}  // namespace
}  // namespace quernix::columnar
