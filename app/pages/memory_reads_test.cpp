#include "app/pages/memory_reads.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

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


TEST(MemoryReads, CountsReadsPrettyPrintedAndForgets) {
  TempVault v;
  core::ManualClock clock(core::UtcTime{1741357530, 500'000'000});
  auto first = record_memory_read(v.root(), "p1", clock);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->read_count, 1u);
  EXPECT_EQ(record_memory_read(v.root(), "p1", clock)->read_count, 2u);
  EXPECT_EQ(v.read(".zuzovidodod/internal/memory-reads.json"),
            "{\n  \"pages\": {\n    \"p1\": {\n      \"last_read\": \"2025-03-07T14:25:30.500Z\",\n"
            "      \"read_count\": 2\n    }\n  }\n}");
  ASSERT_TRUE(forget_memory_read(v.root(), "p1"));
  EXPECT_EQ(v.read(".zuzovidodod/internal/memory-reads.json"), "{\n  \"pages\": {}\n}");
}

TEST(MemoryReads, ParallelReadsLoseNoCount) {
  TempVault v;
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 10; ++j) (void)record_memory_read(v.root(), "p");
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_read_stats(v.root())["p"].read_count, 160u);
}
}  // namespace
}  // namespace sorvel
