/*
 * Compares the two ways an executor maps a function: in sequence with an early stop, and on a pool
 * where every job runs. Both tests end with an empty argument list, which must give an empty
 * result.
 */
#include "quernix/index/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace quernix {
namespace {

QuernixError failure(int i) {
  return QuernixError::with_text(QuernixError::Kind::InternalError, std::to_string(i));
}

TEST(Executor, SingleThreadStopsAtTheFirstError) {
  Executor e = Executor::single_thread();
  std::vector<int> seen;
  auto r = e.map(
      [&](int i) -> Result<int> {
        seen.push_back(i);
        if (i == 2) return std::unexpected(failure(i));
        return i * 10;
      },
      std::vector<int>{1, 2, 3});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "2");
  // Argument 3 is absent because the error for 2 ended the loop.
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(e.map([](int i) -> Result<int> { return i; }, std::vector<int>{}).value(),
            std::vector<int>{});
}

TEST(Executor, PoolKeepsArgumentOrderAndNamesItsThreads) {
  Executor e = Executor::multi_thread(3, "quernix-warm-").value();
  EXPECT_FALSE(e.is_single_thread());
  std::mutex m;
  std::set<std::string> names;
  auto r = e.map(
      [&](int i) -> Result<int> {
        // Earlier arguments finish later.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * (6 - i)));
        // Jobs run at the same time and share the set, so each insertion needs the lock.
        std::lock_guard lock(m);
        names.insert(current_thread_name());
        return i * i;
      },
      std::vector<int>{1, 2, 3, 4, 5});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<int>{1, 4, 9, 16, 25}));
  // Only membership is checked, since the pool need not give every thread a job.
  for (const auto& n : names) {
    EXPECT_TRUE(n == "quernix-warm-0" || n == "quernix-warm-1" || n == "quernix-warm-2") << n;
  }
  std::atomic<int> evaluated = 0;
  auto failed = e.map(
      [&](int i) -> Result<int> {
        ++evaluated;
        if (i == 2) return std::unexpected(failure(i));
        return i;
      },
      std::vector<int>{1, 2, 3});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "2");
  // Unlike the single-thread form, argument 3 is evaluated although 2 fails.
  EXPECT_EQ(evaluated.load(), 3);
  EXPECT_TRUE(e.map([](int i) -> Result<int> { return i; }, std::vector<int>{}).value().empty());
}

}  // namespace
}  // namespace quernix
