/*
 * Checks the read counts on a real temporary vault from two sides: what the functions answer, and
 * what memory-reads.json holds. Each recorded read starts a background writer if none is running,
 * so the file may change at any moment after a read. Tests that look at the file therefore flush
 * first or poll until the expected count appears. Answers need no such wait, since they add
 * pending reads to the file's counts.
 */
#include "app/pages/memory_reads.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/pages/test_vault.h"
#include "tests/wait.h"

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
  // The shared rule is that one bad entry empties the whole map. A count of -1 parses as a signed
  // number, so the unsigned check refuses it. The good file was loaded just before, so an empty
  // answer also shows that its counts are not kept.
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
  // The second value is nanoseconds: half a second, written as ".500" in the file below.
  core::ManualClock clock(core::UtcTime{1741357530, 500'000'000});
  auto first = record_memory_read(v.root(), "p1", clock);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->read_count, 1u);
  EXPECT_EQ(record_memory_read(v.root(), "p1", clock)->read_count, 2u);
  // The writer may have emptied the pending counts already; the flush then succeeds with nothing
  // to do. It waits for a write under way first, so the file is complete afterwards.
  ASSERT_TRUE(flush_memory_reads(v.root()));
  EXPECT_EQ(v.read(".zuzovidodod/internal/memory-reads.json"),
            "{\n  \"pages\": {\n    \"p1\": {\n      \"last_read\": \"2025-03-07T14:25:30.500Z\",\n"
            "      \"read_count\": 2\n    }\n  }\n}");
  // Forgetting the last page leaves an empty "pages" object, not a missing file.
  ASSERT_TRUE(forget_memory_read(v.root(), "p1"));
  EXPECT_EQ(v.read(".zuzovidodod/internal/memory-reads.json"), "{\n  \"pages\": {}\n}");
  // A page forgotten while its counts are pending is gone from the answers and the file.
  ASSERT_TRUE(record_memory_read(v.root(), "p2", clock));
  ASSERT_TRUE(forget_memory_read(v.root(), "p2"));
  EXPECT_FALSE(read_stats_of(v.root(), "p2"));
  ASSERT_TRUE(flush_memory_reads(v.root()));
  EXPECT_EQ(load_read_stats(v.root()).count("p2"), 0u);
  EXPECT_EQ(v.read(".zuzovidodod/internal/memory-reads.json").find("p2"), std::string::npos);
}

// Reads the file itself, past the counts held in memory. Parsing without exceptions turns broken
// text into a non-object, which counts as 0, so this can be polled while the file is still
// changing.
std::uint64_t count_in_file(const TempVault& v, const std::string& id) {
  auto doc = nlohmann::json::parse(v.read(".zuzovidodod/internal/memory-reads.json"), nullptr, false);
  if (!doc.is_object() || !doc["pages"].contains(id)) return 0;
  return doc["pages"][id]["read_count"].get<std::uint64_t>();
}

TEST(MemoryReads, PendingCountsAreAnsweredAddedToTheFileAndWrittenSoonAfter) {
  TempVault v;
  v.write(".zuzovidodod/internal/memory-reads.json",
          R"({"pages": {"p": {"last_read": "2025-03-01T10:00:00Z", "read_count": 3}}})");
  core::ManualClock clock(core::UtcTime{1741357530, 0});
  // 3 in the file plus 1 pending gives 4; "q" has no entry in the file and starts at 1.
  EXPECT_EQ(record_memory_read(v.root(), "p", clock)->read_count, 4u);
  EXPECT_EQ(record_memory_read(v.root(), "q", clock)->read_count, 1u);
  // Answered at once, whether or not the writer has written them yet.
  EXPECT_EQ(load_read_stats(v.root())["p"].read_count, 4u);
  // The time comes from the pending read, which replaces the file's older one.
  EXPECT_EQ(core::format_rfc3339(read_stats_of(v.root(), "p")->last_read), "2025-03-07T14:25:30Z");
  EXPECT_EQ(read_stats_of(v.root(), "q")->read_count, 1u);
  // The writer thread writes them without being asked.
  EXPECT_TRUE(testing::wait_until([&] { return count_in_file(v, "p") == 4 && count_in_file(v, "q") == 1; }));
  // A count that another writer put in the file is answered from then on.
  v.write(".zuzovidodod/internal/memory-reads.json",
          R"({"pages": {"p": {"last_read": "2025-03-01T10:00:00Z", "read_count": 10}}})");
  // The new file is read as the base, so 10 + 1 gives 11; the earlier 4 is not added.
  EXPECT_EQ(record_memory_read(v.root(), "p", clock)->read_count, 11u);
  ASSERT_TRUE(flush_memory_reads(v.root()));
  EXPECT_EQ(count_in_file(v, "p"), 11u);
}

TEST(MemoryReads, AFailedWriteLosesNoCount) {
  TempVault v;
  // A folder where the file belongs cannot be replaced by a file.
  v.write(".zuzovidodod/internal/memory-reads.json/keep", "x");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(record_memory_read(v.root(), "p"));
  // The flush reports the error and leaves all 5 reads pending, so the next read makes 6.
  EXPECT_FALSE(flush_memory_reads(v.root()));
  EXPECT_EQ(read_stats_of(v.root(), "p")->read_count, 5u);
  ASSERT_TRUE(record_memory_read(v.root(), "p"));
  std::filesystem::remove_all(v.root() / ".zuzovidodod/internal/memory-reads.json");
  // The writer tries again by itself.
  EXPECT_TRUE(testing::wait_until([&] { return count_in_file(v, "p") == 6; }));
  EXPECT_EQ(load_read_stats(v.root())["p"].read_count, 6u);
}

TEST(MemoryReads, ParallelReadsLoseNoCount) {
  TempVault v;
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 10; ++j) (void)record_memory_read(v.root(), "p");
    });
  for (auto& t : threads) t.join();
  // 16 threads with 10 reads each make 160, even if the writer ran in between: a flush subtracts
  // only the reads it took, so those arriving during its write stay pending.
  EXPECT_EQ(load_read_stats(v.root())["p"].read_count, 160u);
  ASSERT_TRUE(flush_memory_reads(v.root()));
  EXPECT_EQ(count_in_file(v, "p"), 160u);
}
}  // namespace
}  // namespace sorvel
