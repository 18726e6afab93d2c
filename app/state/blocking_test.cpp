// Blocking work handed to the pool and awaited by a task on the runtime.

#include "app/state/blocking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/wait.h"

namespace sorvel {
namespace {

using Answer = std::expected<int, std::string>;

Answer await_on_fresh_runtime(std::function<int()> fn) {
  std::promise<Answer> got;
  auto answer = got.get_future();
  AsyncRuntime rt(1);
  rt.spawn([&]() -> boost::asio::awaitable<void> { got.set_value(co_await run_blocking(fn)); });
  return answer.get();
  // The runtime goes here, at once: the pool's thread may still be winding its task down.
}

TEST(RunBlocking, TheRuntimeMayGoAsSoonAsTheAnswerIsIn) {
  for (int round = 0; round < 100; ++round) ASSERT_EQ(await_on_fresh_runtime([] { return 7; }), 7);
}

// The pool's thread hands its answer to the runtime's context: a runtime that goes while the
// task still runs must wait for that, or the answer lands in freed memory.
TEST(RunBlocking, ARuntimeGoingWhileItsTaskRunsWaitsForTheAnswerToBeHandedOver) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  auto rt = std::make_unique<AsyncRuntime>(1);
  rt->spawn([&]() -> boost::asio::awaitable<void> {
    (void)co_await run_blocking([&] {
      entered.set_value();
      released.wait();
      return 1;
    });
  });
  entered.get_future().wait();
  std::atomic<bool> gone{false};
  std::jthread closer([&] {
    rt.reset();
    gone = true;
  });
  // A runtime that does not wait is gone within moments; one that waits never is, until the
  // task is let go. Either way the task is then let go, and nothing may touch freed memory.
  (void)sorvel::testing::wait_until([&] { return gone.load(); }, std::chrono::seconds(1));
  release.set_value();
  closer.join();
  EXPECT_TRUE(gone);
}

TEST(RunBlocking, AThrowingTaskGivesItsTextOrTaskFailed) {
  EXPECT_EQ(await_on_fresh_runtime([]() -> int { throw std::runtime_error("disk gone"); }),
            Answer(std::unexpected("disk gone")));
  EXPECT_EQ(await_on_fresh_runtime([]() -> int { throw std::runtime_error(""); }),
            Answer(std::unexpected("task failed")));
}

}  // namespace
}  // namespace sorvel
