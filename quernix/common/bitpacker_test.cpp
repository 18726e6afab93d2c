/*
 * Checks the bit packer and unpacker against plain vectors of the same values. Most tests pack
 * values through one helper and read them back, with single reads serving as the reference for the
 * range decode and the vector for the batch filter. Random inputs use fixed seeds, so a failure
 * repeats on the next run.
 */
#include "quernix/common/bitpacker.h"

#include <gtest/gtest.h>

#include <random>

namespace quernix {
namespace {

std::vector<uint8_t> pack(const std::vector<uint64_t>& values, uint8_t w) {
  BitPacker p;
  std::vector<uint8_t> out;
  for (uint64_t v : values) p.write(v, w, out);
  // Without the flush, the last bits short of a full 64-bit word would never reach the output.
  p.flush(out);
  return out;
}

TEST(BitPackerTest, RoundTripAtEveryWidthAgainstPlainVector) {
  std::mt19937_64 rng(42);
  std::vector<uint8_t> widths;
  for (uint8_t w = 0; w <= 56; ++w) widths.push_back(w);
  widths.push_back(64);
  for (uint8_t w : widths) {
    uint64_t mask = w == 64 ? ~0ull : (1ull << w) - 1;
    for (size_t n : {0u, 1u, 7u, 8u, 33u, 100u}) {
      std::vector<uint64_t> values;
      // The packer does not mask, so a value wider than w would spill into its neighbours.
      for (size_t i = 0; i < n; ++i) values.push_back(rng() & mask);
      auto bytes = pack(values, w);
      // Seven values at width 3 make 21 bits, which round up to 3 bytes.
      ASSERT_EQ(bytes.size(), (n * w + 7) / 8) << int(w) << " " << n;
      BitUnpacker u(w);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(u.get(i, bytes), values[i]) << int(w) << " " << i;
    }
  }
}

TEST(BitPackerTest, GoldenLayoutLowBitsFirst) {
  // Values 1, 2, 3 at width 3: bits 001 010 011 -> 0b011'010'001 = 0xD1, 0x00.
  EXPECT_EQ(pack({1, 2, 3}, 3), (std::vector<uint8_t>{0xD1, 0x00}));
  EXPECT_EQ(pack({5, 5, 5, 5}, 0), std::vector<uint8_t>{});
}

TEST(BitPackerTest, ReadsPastTheEndYieldZeroNeverOutOfBounds) {
  auto bytes = pack({7, 7, 7}, 3);
  BitUnpacker u(3);
  // Value 2 covers bits 6 to 8 and so straddles both bytes; index 3 starts at bit 9, in the zero
  // padding.
  EXPECT_EQ(u.get(2, bytes), 7u);
  EXPECT_EQ(u.get(3, bytes), 0u);
  EXPECT_EQ(u.get(1'000'000'000, bytes), 0u);
  // Here the bit position itself exceeds 64 bits, as it does for 2^60 at width 64 below, and the
  // read gives 0 before any byte offset is formed.
  EXPECT_EQ(u.get(~0ull, bytes), 0u);
  BitUnpacker w64(64);
  EXPECT_EQ(w64.get(1ull << 60, std::span<const uint8_t>{}), 0u);
}

TEST(BitPackerTest, BitPositionDoesNotWrapAt32Bits) {
  // Index 2^26 at width 64 lies at bit 2^32: a 32-bit position would read index 0 instead.
  BitUnpacker u(64);
  std::vector<uint8_t> data(8, 0xAA);
  EXPECT_EQ(u.get(uint64_t{1} << 26, data), 0u);
  EXPECT_EQ(u.get(0, data), 0xAAAAAAAAAAAAAAAAull);
}

TEST(BitPackerTest, InvalidWidthsPanicOrAreRefused) {
  for (uint8_t w : {57, 63, 65, 255}) {
    EXPECT_THROW(BitUnpacker{w}, Panic);
    EXPECT_FALSE(BitUnpacker::try_new(w).has_value());
  }
  EXPECT_EQ(bit_width_for_max(0), 0);
  // 2^56 has 57 significant bits, one more than the widest packed width below 64, so it moves up
  // to 64.
  EXPECT_EQ(bit_width_for_max(1ull << 56), 64);
  EXPECT_EQ(bit_width_for_max((1ull << 56) - 1), 56);
}

TEST(BitPackerTest, BatchFilterMatchesOneByOneReads) {
  std::mt19937_64 rng(3);
  for (uint8_t w : {0, 1, 7, 13, 32, 33, 64}) {
    uint64_t mask = w == 64 ? ~0ull : (1ull << w) - 1;
    std::vector<uint64_t> values;
    for (int i = 0; i < 300; ++i) values.push_back(rng() & mask);
    auto bytes = pack(values, w);
    BitUnpacker u(w);
    struct Range {
      uint32_t start, end;
      uint64_t low, high;
    };
    // The ranges cover an unaligned start, an empty id range, a single accepted value and bounds
    // above 32 bits. Ids 3 to 44 split the decode into a lead-in of 3 to 7, one group of 32 from 8
    // to 39, and single reads for 40 to 44, at widths up to 32.
    const Range ranges[] = {{5, 200, 0, mask / 2},  {0, 300, mask / 4, mask / 2},
                            {7, 7, 0, ~0ull},       {3, 45, 0, ~0ull},
                            {1, 299, mask, mask},   {0, 300, 1ull << 33, ~0ull}};
    for (const Range& r : ranges) {
      std::vector<uint32_t> expected;
      for (uint32_t i = r.start; i < r.end; ++i) {
        if (r.low <= values[i] && values[i] <= r.high) expected.push_back(i);
      }
      // Stale contents show that the call replaces the vector instead of appending, even when
      // nothing matches.
      std::vector<uint32_t> got = {99, 98};
      ASSERT_TRUE(u.get_batch_u32s(r.low, r.high, r.start, r.end, bytes, got));
      EXPECT_EQ(got, expected) << int(w) << " " << r.start << ".." << r.end;
    }
  }
}

TEST(BitPackerTest, RangeDecodeEqualsOneByOneReadsAtEveryWidth) {
  std::mt19937_64 rng(11);
  std::vector<uint8_t> widths;
  for (uint8_t w = 0; w <= 33; ++w) widths.push_back(w);
  widths.push_back(56);
  widths.push_back(64);
  for (uint8_t w : widths) {
    const uint64_t mask = w == 64 ? ~0ull : (1ull << w) - 1;
    std::vector<uint64_t> values;
    for (int i = 0; i < 300; ++i) values.push_back(rng() & mask);
    auto full = pack(values, w);
    BitUnpacker u(w);
    // The cut stream ends inside a group of 32: the decode must fall back to zero bits there.
    std::vector<uint8_t> cut(full.begin(), full.begin() + full.size() * 2 / 3);
    for (const auto* bytes : {&full, &cut}) {
      // Group decoding starts at an id divisible by 8, so 3, 31 and 97 force a lead-in of single
      // reads while 0 and 8 need none.
      for (uint64_t start : {0u, 3u, 8u, 31u, 97u}) {
        for (size_t n : {0u, 1u, 32u, 33u, 203u}) {
          std::vector<uint64_t> wide(n);
          std::vector<uint32_t> narrow(n);
          u.get_range(start, wide, *bytes);
          u.get_range(start, narrow, *bytes);
          for (size_t i = 0; i < n; ++i) {
            const uint64_t expected = u.get(start + i, *bytes);
            ASSERT_EQ(wide[i], expected) << int(w) << " " << start << "+" << i;
            // Above width 32 the narrow output keeps just the low 32 bits.
            ASSERT_EQ(narrow[i], static_cast<uint32_t>(expected)) << int(w) << " " << start << "+" << i;
          }
        }
      }
    }
  }
}

TEST(BitPackerTest, BatchFilterRefusesIdsBeyondTheData) {
  auto bytes = pack({1, 2, 3, 4}, 8);
  BitUnpacker u(8);
  std::vector<uint32_t> out;
  // Ids 0 to 4 at width 8 need 5 bytes and there are 4, so the whole call fails and no partial
  // result is given.
  auto r = u.get_batch_u32s(0, 10, 0, 5, bytes, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Requested index is out of bounds.");
  // A value range above 32 bits on a narrow column matches nothing, even beyond the data.
  EXPECT_TRUE(u.get_batch_u32s(1ull << 32, ~0ull, 0, 5, bytes, out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace quernix
