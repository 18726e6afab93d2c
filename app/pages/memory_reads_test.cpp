#include "app/pages/memory_reads.h"

#include <gtest/gtest.h>

#include "app/pages/test_vault.h"

namespace sorvel {
namespace {

using testing::TempVault;

TEST(MemoryReads, ReadsTheStatisticsOrNothing) {
  TempVault v;
  EXPECT_TRUE(load_read_stats(v.root()).empty());
  v.write(
      ".zuzovidodod/internal/memory-reads.json",
      R"({"pages": {"p1": {"last_read": "2025-03-01T10:00:00Z", "read_count": 3}}, "other": 1})");
  auto stats = load_read_stats(v.root());
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats["p1"].read_count, 3u);
  EXPECT_EQ(core::format_rfc3339(stats["p1"].last_read), "2025-03-01T10:00:00Z");
  for (const char* bad :
       {"{", R"({"pages": {}} x)", R"({"pages": {"p": {"read_count": 1}}})",
        R"({"pages": {}, "pages": {}})", R"({"pages": {"p": {"last_read": "x", "read_count": 1}}})",
        R"({"pages": {"p": {"last_read": "2025-03-01T10:00:00Z", "read_count": -1}}})"}) {
    v.write(".zuzovidodod/internal/memory-reads.json", bad);
    EXPECT_TRUE(load_read_stats(v.root()).empty()) << bad;
  }
}

}  // namespace
}  // namespace sorvel
