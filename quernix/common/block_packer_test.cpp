/*
 * Checks the block packer in three ways: every supported form against the scalar one on random
 * blocks, all forms against fixed bytes, and values too wide for the chosen width. The helpers
 * build blocks with a known stored width, pack them into a buffer with a guard byte, and list the
 * forms this machine can run. Packed bytes are compared as well as round trips, because a form
 * that packed and unpacked with the same wrong layout would still return its input.
 */
#include "quernix/common/block_packer.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace quernix {
namespace {

using Block = std::array<uint32_t, kBlockLen>;

// Reads two digits per byte; a lone last digit would be ignored.
std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::vector<uint8_t> block_packer_pack(BlockPackerForm form, const Block& values, uint8_t width,
                                       BlockKind kind, uint32_t previous) {
  std::vector<uint8_t> out(packed_block_len(width) + 1, 0xEE);  // one guard byte
  // EXPECT rather than ASSERT, because ASSERT macros return without a value and so do not compile
  // in a function that returns one.
  EXPECT_EQ(pack_block_128_with(form, values.data(), width, kind, previous, out.data()),
            packed_block_len(width));
  EXPECT_EQ(out.back(), 0xEE) << "wrote past the block";
  out.pop_back();
  return out;
}

// Scalar is supported everywhere, so the list is never empty and the loops over it always test
// something.
std::vector<BlockPackerForm> forms() {
  std::vector<BlockPackerForm> out;
  for (auto f : {BlockPackerForm::Scalar, BlockPackerForm::Sse2, BlockPackerForm::Avx2}) {
    if (block_packer_form_supported(f)) out.push_back(f);
  }
  return out;
}

// Values whose stored form (plain, or deltas) uses exactly `width` bits, the deltas wrapping
// past 2^32 for the sorted kinds.
Block random_block(std::mt19937& rng, uint8_t width, BlockKind kind, uint32_t previous) {
  const uint32_t mask = width >= 32 ? ~0u : (1u << width) - 1;
  Block stored;
  for (auto& v : stored) v = rng() & mask;
  // Random values alone could all miss the top bit, and the width measured later would then be
  // smaller than the one asked for.
  if (width > 0) stored[rng() % kBlockLen] = mask;  // the top bit is used
  if (kind == BlockKind::Plain) return stored;
  Block values;
  const uint32_t plus = kind == BlockKind::StrictlySorted ? 1 : 0;
  // Undoes the delta coding: each value is its predecessor plus the stored delta, so packing the
  // block with the same kind and previous yields `stored` again.
  for (size_t n = 0; n < kBlockLen; ++n) previous = values[n] = previous + stored[n] + plus;
  return values;
}

TEST(BlockPacker, EveryFormEqualsTheScalarFormAtEveryWidthAndKind) {
  // The fixed seed gives the same blocks on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (BlockKind kind : {BlockKind::Plain, BlockKind::Sorted, BlockKind::StrictlySorted}) {
    for (unsigned w = 0; w <= 32; ++w) {
      const uint8_t width = static_cast<uint8_t>(w);
      // The last start value makes sums wrap early: at width 0 the strict kind counts up by one
      // and reaches 0 at the 16th value.
      for (uint32_t previous : {0u, 12345u, 0xFFFFFFF0u}) {
        const Block values = random_block(rng, width, kind, previous);
        const auto expected =
            block_packer_pack(BlockPackerForm::Scalar, values, width, kind, previous);
        // Confirms that the block really needs this width before the other forms are held to it.
        ASSERT_EQ(block_num_bits_128_with(BlockPackerForm::Scalar, values.data(), kind, previous),
                  width);
        // The list includes Scalar, so its unpacking is tested here too.
        for (BlockPackerForm form : forms()) {
          SCOPED_TRACE(std::string(block_packer_form_name(form)) + " width " + std::to_string(w) +
                       " kind " + std::to_string(static_cast<int>(kind)));
          EXPECT_EQ(block_num_bits_128_with(form, values.data(), kind, previous), width);
          ASSERT_EQ(block_packer_pack(form, values, width, kind, previous), expected);
          // Unaligned input: the readers hand out blocks at any byte offset.
          std::vector<uint8_t> shifted(expected.size() + 3);
          std::copy(expected.begin(), expected.end(), shifted.begin() + 3);
          Block out{};
          ASSERT_EQ(unpack_block_128_with(form, shifted.data() + 3, width, kind, previous, out.data()),
                    packed_block_len(width));
          ASSERT_EQ(out, values);
        }
      }
    }
  }
}

// Fixed bytes catch a change of layout made in all forms alike, which comparing the forms with
// each other cannot show.
TEST(BlockPacker, GoldenBytes) {
  Block alternating, ramp;
  for (size_t n = 0; n < kBlockLen; ++n) {
    alternating[n] = n % 2;
    ramp[n] = static_cast<uint32_t>(n);
  }
  // Lanes 1 and 3 hold the odd values: every bit of their single word is set.
  EXPECT_EQ(block_packer_pack(BlockPackerForm::Scalar, alternating, 1, BlockKind::Plain, 0),
            from_hex("00000000ffffffff00000000ffffffff"));

  Block hashed3, hashed13;
  for (size_t n = 0; n < kBlockLen; ++n) {
    // The multiplier is 1 modulo 8, so these values are just n % 8. Lane 0 holds 0, 4, 0, 4 and so
    // on, and the 4 in slot 1 gives the first golden byte, 4 << 3 = 0x20.
    hashed3[n] = static_cast<uint32_t>((n * 2654435761u) % 8);
    hashed13[n] = static_cast<uint32_t>((n * 2654435761u) % 8192);
  }
  const auto golden3 = from_hex(
      "20088220699aa669b22ccbb2fbbeeffb088220089aa6699a2ccbb22cbeeffbbe82200882a6699aa6cbb22ccbeffbbe"
      "ef");
  const auto golden13 = from_hex(
      "0080d820b1b90ee462d344ab13ed7a6e36260ab19cfe164c03d723e7eaaf3082a90326e20b7792686caafef6cedd6a"
      "7d7a20969c48d1afd21582c908e333e33ea30e360566f50e122a5ce72eedc2bf3b13e92faeae4a631a49ac9686e40f"
      "caf2e72b408c6ef9f1a5f4c6a2df7a9453f96022674696e5cd1ecca834f7026c9bcf0075281c1d108a4f29abed8236"
      "464ff636e5dc60a26baa110ef277c27a7845738224a13fbc5a64a6d5902b0defc6eef3560bd7692e1872cb07250d2d"
      "df31a88e08bee28d7b2a695baf96f728e2027ef6");
  // Width 8: row j is word j of each lane, and word j of lane L holds values 16j + L + 4i.
  std::vector<uint8_t> golden8;
  for (uint32_t j = 0; j < 8; ++j) {
    for (uint32_t lane = 0; lane < 4; ++lane) {
      // Byte i of word j is slot 4j + i, and slot s of a lane holds 4s + lane; the first four
      // bytes are 0, 4, 8, 12.
      for (uint32_t i = 0; i < 4; ++i) golden8.push_back(static_cast<uint8_t>(16 * j + lane + 4 * i));
    }
  }
  // Width 32: rows are the values in order, little-endian.
  std::vector<uint8_t> golden32;
  for (uint32_t v : ramp) {
    for (int b = 0; b < 4; ++b) golden32.push_back(static_cast<uint8_t>(v >> (8 * b)));
  }
  // Holds references, so the blocks and byte vectors must outlive the loop below.
  struct Case {
    const Block& values;
    uint8_t width;
    const std::vector<uint8_t>& bytes;
  };
  for (const Case& c : {Case{hashed3, 3, golden3}, Case{hashed13, 13, golden13},
                        Case{ramp, 8, golden8}, Case{ramp, 32, golden32}}) {
    for (BlockPackerForm form : forms()) {
      SCOPED_TRACE(std::string(block_packer_form_name(form)) + " width " + std::to_string(c.width));
      EXPECT_EQ(block_packer_pack(form, c.values, c.width, BlockKind::Plain, 0), c.bytes);
      Block out{};
      unpack_block_128_with(form, c.bytes.data(), c.width, BlockKind::Plain, 0, out.data());
      EXPECT_EQ(out, c.values);
    }
  }

  // Documents 0..127 coded strictly from 0xFFFFFFFF are all zero: width 0, no bytes.
  EXPECT_EQ(block_num_bits_128(ramp.data(), BlockKind::StrictlySorted, 0xFFFFFFFF), 0);
  Block decoded{};
  // Null is allowed because width 0 reads no input.
  EXPECT_EQ(unpack_block_128(nullptr, 0, BlockKind::StrictlySorted, 0xFFFFFFFF, decoded.data()), 0u);
  EXPECT_EQ(decoded, ramp);
  // The same documents as plain sorted deltas from 0: 0, then 127 ones.
  EXPECT_EQ(block_num_bits_128(ramp.data(), BlockKind::Sorted, 0), 1);
}

TEST(BlockPacker, TooWideValuesAreCutNotSpilled) {
  Block values;
  values.fill(0xFFFFFFFF);
  for (BlockPackerForm form : forms()) {
    const auto bytes = block_packer_pack(form, values, 4, BlockKind::Plain, 0);
    // 128 values cut to 4 bits fill 128 * 4 / 8 = 64 bytes, all of them ones.
    EXPECT_EQ(bytes, std::vector<uint8_t>(64, 0xFF)) << block_packer_form_name(form);
  }
}

}  // namespace
}  // namespace quernix
