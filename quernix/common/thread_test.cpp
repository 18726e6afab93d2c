/*
 * Checks named threads, both kinds of thread pool and the future/sender pair through their visible
 * results: returned values, error texts, thread names and thread counts. Blocking jobs spin on an
 * atomic flag that the test releases, so the busy states it looks at hold for as long as needed.
 * Waits that should succeed use a shared time limit rather than blocking forever.
 */
#include "quernix/common/thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quernix/common/future_result.h"
#include "tests/wait.h"

namespace quernix {
namespace {

TEST(Thread, JoinTellsAValueFromAPanic) {
  // This name has 20 bytes: the system is given only thrd-quernix-in, while the thread-local copy
  // returned here is whole.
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
  // With one thread, jobs cannot overlap, so the order they finish in is the order they were
  // queued in.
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
  // Shutdown has joined the thread, so order and name can be read without the mutex. The 51
  // entries are 0 to 49 plus the 50 queued behind the throwing job.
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
  // The job cannot end before release is set, so this wait has to run into its timeout.
  EXPECT_FALSE((*pool)->wait_idle_for(std::chrono::milliseconds(30)));
  release = true;
  EXPECT_TRUE((*pool)->wait_idle_for(::sorvel::testing::kWaitLimit));
}

// A lazy pool starts a thread only for a job that finds every started thread busy, names its
// threads in the order they start, and refuses work once shut down.
TEST(ThreadPool, LazyPoolStartsThreadsAsWorkNeedsThem) {
  auto pool = ThreadPool::create_lazy(3, [](std::size_t i) { return "merge_thread_" + std::to_string(i); });
  EXPECT_EQ(pool->num_started(), 0u);
  // A zero timeout is enough because the idle condition is tested before any sleep.
  EXPECT_TRUE(pool->wait_idle_for(std::chrono::milliseconds(0)));
  std::mutex m;
  std::vector<std::string> names;
  ASSERT_TRUE(pool->spawn([&] {
    std::lock_guard lock(m);
    names.push_back(current_thread_name());
  }));
  // Once the pool is seen idle, its thread already counts as waiting; without this step the next
  // spawn could start a second thread early.
  ASSERT_TRUE(pool->wait_idle_for(::sorvel::testing::kWaitLimit));
  EXPECT_EQ(pool->num_started(), 1u);
  // The idle thread takes the next job; two jobs that block need a second thread.
  std::atomic<bool> release{false};
  std::atomic<int> running{0};
  // The first job finds one waiting thread and starts none. The second starts merge_thread_1
  // whether or not the first was picked up yet: the queue holds 1 against 0 waiting, or 2 against
  // 1.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pool->spawn([&] {
      ++running;
      {
        std::lock_guard lock(m);
        names.push_back(current_thread_name());
      }
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
  }
  EXPECT_TRUE(::sorvel::testing::wait_until([&] { return running == 2; })) << running.load();
  EXPECT_EQ(pool->num_started(), 2u);
  release = true;
  pool->shutdown();
  auto refused = pool->spawn([] {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().shut_down);
  // The two blocking jobs may record their names in either order, so the list is sorted before
  // comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"merge_thread_0", "merge_thread_0", "merge_thread_1"}));
}

TEST(FutureResult, ValueErrorAndDroppedSender) {
  auto [f1, s1] = FutureResult<int>::create("never sent");
  std::thread t([s = std::move(s1)]() mutable { s.set_value(7); });
  EXPECT_EQ(f1.wait(), 7);
  t.join();

  // Destroying the sender without a value must end the wait with an error carrying the text given
  // to create.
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
