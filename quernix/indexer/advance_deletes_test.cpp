/*
 * Compares the bytes of written alive bitsets with expected files for a full word, a partly used
 * second word and no documents at all.
 */
#include "quernix/indexer/advance_deletes.h"

#include <gtest/gtest.h>

#include "quernix/directory/mmap_directory.h"
#include "quernix/directory/test_support.h"

namespace quernix {
namespace {

std::vector<std::uint8_t> bytes_of(std::initializer_list<unsigned> v) {
  return {v.begin(), v.end()};
}

TEST(DeletesFile, Layout) {
  struct Case {
    std::uint32_t max_doc;
    std::vector<std::uint32_t> deleted;
    std::vector<std::uint8_t> expected;
  };
  // For 70 documents the second word has 6 valid bits, 0x3f; deleting document 65 clears its bit 1
  // and leaves 0x3d. With no documents only the four count bytes remain.
  const Case cases[] = {
      {64, {0, 63}, bytes_of({64, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f})},
      {70, {3, 65},
       bytes_of({70, 0, 0, 0, 0xf7, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,  //
                 0x3d, 0, 0, 0, 0, 0, 0, 0})},  // bits 0, 2..5 only: nothing from bit 70 on
      {0, {}, bytes_of({0, 0, 0, 0})},
  };
  testing::TempFolder folder;
  auto dir = MmapDirectory::open(folder.path()).value();
  int n = 0;
  for (const auto& c : cases) {
    BitSet alive = BitSet::with_max_value_and_full(c.max_doc);
    for (auto d : c.deleted) alive.remove(d);
    const std::string name = "case" + std::to_string(n++);
    // Opened on the plain directory and not through an index's managed one, so no footer follows
    // the expected bytes.
    auto out = dir.open_write(name);
    ASSERT_TRUE(out);
    ASSERT_TRUE(write_alive_bitset(alive, *out));
    auto written = dir.atomic_read(name);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, c.expected) << c.max_doc;
  }
}

}  // namespace
}  // namespace quernix
