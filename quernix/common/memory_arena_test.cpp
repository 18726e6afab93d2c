#include "quernix/common/memory_arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "quernix/common/error.h"

namespace quernix {
namespace {

TEST(MemoryArenaTest, BumpAllocationNeverCrossesAPage) {
  MemoryArena arena;
  EXPECT_EQ(arena.allocate_space(10), 0u);
  EXPECT_EQ(arena.allocate_space(1'048'560), 10u);  // 1,048,570 used
  EXPECT_EQ(arena.allocate_space(10), 1u << 20);     // goes to offset 0 of page 1
  EXPECT_EQ(arena.allocate_space(6), (1u << 20) + 10);
  EXPECT_EQ(arena.num_pages(), 2u);
  EXPECT_EQ(arena.data(5)[0], 0);  // pages are zeroed
}

TEST(MemoryArenaTest, PageLimit) {
  MemoryArena arena(3);
  EXPECT_EQ(arena.num_pages(), 0u);  // an unused arena holds no memory
  EXPECT_EQ(arena.mem_usage(), 0u);
  arena.add_page(0);
  arena.add_page(0);
  arena.add_page(0);
  EXPECT_THROW(arena.add_page(0), Panic);
  EXPECT_EQ(arena.num_pages(), 3u);
  EXPECT_EQ(arena.allocate_space(kArenaPageSize), 2u << 20);  // fills the last page exactly
  EXPECT_THROW(arena.allocate_space(1), Panic);               // a 4th page would be needed
}

// Dropped arenas hand lightly used pages to the next ones: those must come back as zeroed as a
// fresh page, whichever of an arena's pages they were.
TEST(MemoryArenaTest, ReusedPagesAreZeroed) {
  for (uint32_t first_use : {1u, 100u, 4096u, 70'000u, kArenaPageSize / 4}) {
    {
      MemoryArena arena;
      const uint32_t a = arena.allocate_space(first_use);
      std::memset(arena.data(a), 0xAB, first_use);
      const uint32_t b = arena.allocate_space(kArenaPageSize - first_use + 1);  // on a second page
      ASSERT_EQ(b, 1u << 20);
      std::memset(arena.data(b), 0xCD, 5000);
    }
    for (int k = 0; k < 3; ++k) {
      MemoryArena arena;
      const uint32_t a = arena.allocate_space(kArenaPageSize);
      const uint8_t* p = arena.data(a);
      const uint8_t* nonzero =
          std::find_if(p, p + kArenaPageSize, [](uint8_t x) { return x != 0; });
      EXPECT_EQ(nonzero, p + kArenaPageSize) << first_use << ": byte " << (nonzero - p);
    }
  }
}

TEST(ArenaHashMapTest, CapacityAndResize) {
  EXPECT_EQ(ArenaHashMap::with_capacity(1000).table().size(), 512u);
  EXPECT_EQ(ArenaHashMap::with_capacity(4).table().size(), 4u);
  EXPECT_EQ(ArenaHashMap::with_capacity(5).table().size(), 4u);
  EXPECT_EQ(ArenaHashMap::with_capacity(0).table().size(), 1u);
  auto big = ArenaHashMap::with_capacity(1000);
  big.resize();
  EXPECT_EQ(big.table().size(), 1024u);

  // Hashes 3 and 7 in a table of 4 both probe from position 0; in a table of 8 they land at
  // positions 4 and 0.
  auto m = ArenaHashMap::with_capacity(4);
  m.insert_bucket(3, 100);
  m.insert_bucket(7, 200);
  m.resize();
  ASSERT_EQ(m.table().size(), 8u);
  EXPECT_EQ(m.table()[4].addr, 100u);
  EXPECT_EQ(m.table()[0].addr, 200u);
  EXPECT_EQ(m.occupied(), 2u);
}

TEST(ExpUnrolledLinkedListTest, ReadsBackWhatWasAppended) {
  for (size_t total : {0u, 1u, 8u, 9u, 24u, 25u, 100'000u, 200'000u}) {
    MemoryArena arena;
    ExpUnrolledLinkedList list;
    std::vector<uint8_t> expected;
    size_t chunk = 1;
    while (expected.size() < total) {
      std::vector<uint8_t> part;
      for (size_t i = 0; i < chunk && expected.size() + part.size() < total; ++i) {
        part.push_back(static_cast<uint8_t>(expected.size() + part.size()));
      }
      list.extend_from_slice(arena, part);
      expected.insert(expected.end(), part.begin(), part.end());
      chunk = chunk * 3 % 1000 + 1;
    }
    std::vector<uint8_t> out;
    list.read_to_end(arena, out);
    EXPECT_EQ(out, expected) << total;
    if (total == 8) {
      EXPECT_EQ(list.block_num, 3);
    }
    if (total == 9) {
      EXPECT_EQ(list.block_num, 4);
    }
  }
}

}  // namespace
}  // namespace quernix
