#include "quernix/common/thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "quernix/common/future_result.h"
#include "tests/wait.h"

namespace quernix {
namespace {

TEST(Thread, JoinTellsAValueFromAPanic) {
  auto ok = spawn_named<std::string>("thrd-quernix-index12", [] { return current_thread_name(); });
  ASSERT_TRUE(ok);
  auto v = ok->join();
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, "thrd-quernix-index12");  // the full name, past Linux's 15 bytes

  auto bad = spawn_named<int>("t", []() -> int { throw std::runtime_error("boom"); });
  ASSERT_TRUE(bad);
  auto p = bad->join();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().what, "boom");
}

TEST(ThreadPool, RunsJobsInOrderAndDrainsOnShutdown) {
  auto pool = ThreadPool::create(1, [](std::size_t i) { return "segment_updater" + std::to_string(i); });
  ASSERT_TRUE(pool);
  std::mutex m;
  std::vector<int> order;
  std::string name;
  for (int i = 0; i < 50; ++i) {
    (*pool)->spawn([&, i] {
      std::lock_guard lock(m);
      if (i == 0) name = current_thread_name();
      order.push_back(i);
    });
  }
  (*pool)->spawn([] { throw std::runtime_error("a failing job does not stop the pool"); });
  (*pool)->spawn([&] {
    std::lock_guard lock(m);
    order.push_back(50);
  });
  (*pool)->shutdown();
  EXPECT_FALSE((*pool)->spawn([] {}));
  ASSERT_EQ(order.size(), 51u);
  for (int i = 0; i <= 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(name, "segment_updater0");
}

TEST(ThreadPool, WaitIdleIsBounded) {
  auto pool = ThreadPool::create(2, [](std::size_t i) { return "merge_thread_" + std::to_string(i); });
  ASSERT_TRUE(pool);
  std::atomic<bool> release{false};
  (*pool)->spawn([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_FALSE((*pool)->wait_idle_for(std::chrono::milliseconds(30)));
  release = true;
  EXPECT_TRUE((*pool)->wait_idle_for(::sorvel::testing::kWaitLimit));
}

TEST(FutureResult, ValueErrorAndDroppedSender) {
  auto [f1, s1] = FutureResult<int>::create("never sent");
  std::thread t([s = std::move(s1)]() mutable { s.set_value(7); });
  EXPECT_EQ(f1.wait(), 7);
  t.join();

  auto [f2, s2] = FutureResult<void>::create(
      "A segment_updater future did not succeed. This should never happen.");
  { auto gone = std::move(s2); }
  auto r = f2.wait();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "System error.'A segment_updater future did not succeed. This should never happen.'");

  auto f3 = FutureResult<void>::ready(
      QuernixError::with_text(QuernixError::Kind::SystemError, "Segment updater killed"));
  EXPECT_EQ(f3.wait().error().message(), "System error.'Segment updater killed'");
}

}  // namespace
}  // namespace quernix
