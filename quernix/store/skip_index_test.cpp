/*
 * Checks the skip index by building it from generated checkpoints, opening the bytes and comparing
 * what seek and a walk return with the input list. The helpers form a round trip: blocks makes the
 * chain, skip_index_build serializes it, skip_index_open parses it and walk collects layer 0. They
 * unwrap results with value(), so an unexpected error throws and fails the test.
 */
#include "quernix/store/skip_index.h"

#include <gtest/gtest.h>

#include <random>

namespace quernix {
namespace {

// Blocks of varying doc and byte sizes, each following the previous.
std::vector<Checkpoint> blocks(size_t n, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  std::vector<Checkpoint> out;
  Checkpoint c{0, 0, 0, 0};
  for (size_t i = 0; i < n; ++i) {
    // The starts read the old c, so no gap arises; the + 1 keeps blocks from being empty, giving 1
    // to 50 documents each.
    c = Checkpoint{c.doc_end, static_cast<uint32_t>(c.doc_end + 1 + rng() % 50), c.byte_end,
                   c.byte_end + 1 + rng() % 5000};
    out.push_back(c);
  }
  return out;
}

std::vector<uint8_t> skip_index_build(const std::vector<Checkpoint>& cps) {
  SkipIndexBuilder b;
  for (const auto& c : cps) b.insert(c);
  std::vector<uint8_t> out;
  b.serialize_into(out);
  return out;
}

SkipIndex skip_index_open(const std::vector<uint8_t>& bytes) {
  return SkipIndex::open(OwnedBytes::from_vector(bytes)).value();
}

std::vector<Checkpoint> walk(const SkipIndex& index) {
  std::vector<Checkpoint> out;
  auto cursor = index.checkpoints();
  while (auto c = cursor.next().value()) out.push_back(*c);
  return out;
}

TEST(SkipIndexTest, EmptyStoreIsOneByte) {
  auto bytes = skip_index_build({});
  EXPECT_EQ(bytes, std::vector<uint8_t>{0x80});
  auto index = skip_index_open(bytes);
  EXPECT_EQ(index.seek(5).value(), Checkpoint{});
}

// A VInt's last byte has its high bit set, so 0x85 is 5 and 0xE4 is 100: one layer ending at 5,
// then n = 1, starts 0 and 0, deltas 3 and 100.
TEST(SkipIndexTest, GoldenLayoutOfOneAndNineBlocks) {
  // One block: docs [0, 3), bytes [0, 100).
  EXPECT_EQ(skip_index_build({{0, 3, 0, 100}}),
            (std::vector<uint8_t>{0x81, 0x85, 0x81, 0x80, 0x80, 0x83, 0xE4}));
  // A full block is passed up at once, so 8 checkpoints already make two layers, and 64 make
  // three.
  for (auto [n, layers] : {std::pair<size_t, size_t>{7, 1}, {8, 2}, {9, 2}, {63, 2}, {64, 3}}) {
    EXPECT_EQ(skip_index_open(skip_index_build(blocks(n))).layer_count(), layers) << n;
  }
  // With 9 blocks the top layer (listed first) holds one block of 2 checkpoints.
  auto bytes = skip_index_build(blocks(9));
  EXPECT_EQ(bytes[0], 0x82);          // two layers
  EXPECT_EQ(bytes[3], 0x82);          // top block: n = 2
}

TEST(SkipIndexTest, SeekAndWalkAgainstBlockList) {
  for (size_t n : {1u, 7u, 8u, 9u, 20u, 100u, 600u}) {
    auto cps = blocks(n, static_cast<uint32_t>(n));
    auto index = skip_index_open(skip_index_build(cps));
    EXPECT_EQ(walk(index), cps) << n;
    for (const auto& c : cps) {
      EXPECT_EQ(index.seek(c.doc_start).value(), c);
      EXPECT_EQ(index.seek(c.doc_end - 1).value(), c);
    }
    EXPECT_FALSE(index.seek(cps.back().doc_end).value().has_value());
  }
}

TEST(SkipIndexTest, NonFollowingCheckpointIsRefused) {
  SkipIndexBuilder b;
  b.insert({0, 10, 0, 100});
  EXPECT_THROW(b.insert({11, 20, 100, 200}), Panic);
}

TEST(SkipIndexTest, DamagedBytesGiveErrorsNeverBadReads) {
  auto good = skip_index_build(blocks(70, 9));
  auto probe = [](const std::vector<uint8_t>& bytes) {
    auto index = SkipIndex::open(OwnedBytes::from_vector(bytes));
    if (!index) return;
    for (uint32_t doc : {0u, 100u, 1000u, 5000u}) (void)index->seek(doc);
    auto cursor = index->checkpoints();
    for (int i = 0; i < 1000; ++i) {
      auto c = cursor.next();
      if (!c || !*c) break;
    }
  };
  for (size_t len = 0; len < good.size(); ++len) {
    probe(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(len)));
  }
  for (size_t i = 0; i < good.size(); ++i) {
    // 0x80 flips the bit that ends a VInt, 0x7F its seven value bits, 0xFF both.
    for (uint8_t x : {0x80, 0x7F, 0xFF}) {
      auto bad = good;
      bad[i] ^= x;
      probe(bad);
    }
  }
  // One layer of one byte, a block claiming n = 0: open accepts it, seek reports the error.
  std::vector<uint8_t> zero_block = {0x81, 0x81, 0x80};
  EXPECT_FALSE(skip_index_open(zero_block).seek(0));
}

}  // namespace
}  // namespace quernix
