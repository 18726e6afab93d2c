#include "app/vault/unlock_throttle.h"

#include <gtest/gtest.h>

#include "app/pages/test_vault.h"
#include "core/vault/atomic_write.h"

namespace sorvel {
namespace {

using namespace std::chrono_literals;

struct UnlockThrottleFixture {
  std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>();
  UnlockThrottle t{clock};
  // n failures, the last one just now.
  void fail(int n) {
    for (int i = 0; i < n; ++i) t.record_failure();
  }
};

std::string refusal(UnlockThrottle& t) {
  auto a = t.begin_attempt();
  return a ? "proceeds" : a.error().message();
}

TEST(UnlockThrottle, WaitGrowsFromTheFifthFailureAndIsCapped) {
  struct Case {
    int failures;
    std::chrono::milliseconds after;
    std::string expect;
  } cases[] = {
      {4, 0ms, "proceeds"},
      {5, 300ms, "too many failed attempts \xE2\x80\x94 wait 1 seconds"},
      {5, 1000ms, "proceeds"},
      {6, 1999ms, "too many failed attempts \xE2\x80\x94 wait 1 seconds"},
      {6, 2000ms, "proceeds"},
      {14, 0ms, "too many failed attempts \xE2\x80\x94 wait 513 seconds"},
      {14, 512s, "proceeds"},
      {15, 1023s, "too many failed attempts \xE2\x80\x94 wait 2 seconds"},
      {20, 1s, "too many failed attempts \xE2\x80\x94 wait 1024 seconds"},
      {20, 1024s, "proceeds"},
  };
  for (const auto& c : cases) {
    UnlockThrottleFixture f;
    f.fail(c.failures);
    f.clock->advance(c.after);
    EXPECT_EQ(refusal(f.t), c.expect) << c.failures << " failures, " << c.after.count() << " ms";
  }
  EXPECT_EQ(throttle_wait_seconds(4), 0u);
  EXPECT_EQ(throttle_wait_seconds(5), 1u);
  EXPECT_EQ(throttle_wait_seconds(14), 512u);
  EXPECT_EQ(throttle_wait_seconds(0xFFFFFFFFu), 1024u);
}

TEST(UnlockThrottle, AttemptsInFlightCountAndRefusalsDoNotMoveTheClock) {
  UnlockThrottleFixture f;
  f.fail(4);
  auto first = f.t.begin_attempt();  // four failures: proceeds at once
  ASSERT_TRUE(first);
  EXPECT_EQ(f.t.in_flight(), 1u);
  // A second attempt while the first runs already counts five.
  f.clock->advance(300ms);
  EXPECT_EQ(refusal(f.t), "too many failed attempts \xE2\x80\x94 wait 1 seconds");
  f.clock->advance(600ms);
  EXPECT_EQ(refusal(f.t), "too many failed attempts \xE2\x80\x94 wait 1 seconds");
  f.clock->advance(100ms);  // 1 s after the first began, not after the refusals
  auto second = f.t.begin_attempt();
  EXPECT_TRUE(second);
  first->finish();
  second->finish();
  EXPECT_EQ(f.t.in_flight(), 0u);
  {
    auto scoped = f.t.begin_attempt();
  }
  EXPECT_EQ(f.t.in_flight(), 0u);  // released on every path
}

TEST(UnlockThrottle, PoisonedLockRefusesAttempts) {
  UnlockThrottleFixture f;
  f.t.lock().poison();
  EXPECT_EQ(refusal(f.t), "internal lock error");
}

TEST(UnlockThrottle, PersistsAndReloadsAcrossARestart) {
  testing::TempVault v;
  std::filesystem::create_directories(v.root() / ".zuzovidodod");
  const std::string file = ".zuzovidodod/brute_force.json";
  {
    UnlockThrottleFixture f;
    f.t.load(v.root());
    f.fail(7);
    EXPECT_EQ(v.read(file), "{\n  \"failed_attempts\": 7,\n  \"last_attempt_epoch_secs\": 1700000000\n}");
    f.t.reset();
    EXPECT_EQ(v.read(file), "{\n  \"failed_attempts\": 0,\n  \"last_attempt_epoch_secs\": null\n}");
  }
  struct Case {
    std::string text;
    std::string expect;  // the next attempt, 100 ms after loading
  } cases[] = {
      // 7 failures: a window of 4 s; the last attempt ten seconds ago lets it proceed.
      {R"({"failed_attempts": 7, "last_attempt_epoch_secs": 1699999990})", "proceeds"},
      // One second before the current second: 4 s less just over 1 leaves 2 whole, plus 1.
      {R"({"failed_attempts": 7, "last_attempt_epoch_secs": 1699999999})",
       "too many failed attempts \xE2\x80\x94 wait 3 seconds"},
      {R"([7, 1699999999])", "too many failed attempts \xE2\x80\x94 wait 3 seconds"},
      // No last attempt on file and none in memory: proceeds whatever the count.
      {R"({"failed_attempts": 6, "other": true})", "proceeds"},
      // A time in the future (the clock was set back) is ignored.
      {R"({"failed_attempts": 9, "last_attempt_epoch_secs": 1800000000})", "proceeds"},
      // Unreadable files leave the in-memory counters: none here.
      {R"({"failed_attempts": 9, "failed_attempts": 9, "last_attempt_epoch_secs": 1699999999})",
       "proceeds"},
      {R"({"last_attempt_epoch_secs": 1699999999})", "proceeds"},
      {R"({"failed_attempts": -1})", "proceeds"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(core::atomic_write(v.root() / file, c.text));
    UnlockThrottleFixture f;
    f.t.load(v.root());
    f.clock->advance(100ms);
    EXPECT_EQ(refusal(f.t), c.expect) << c.text;
  }
  ASSERT_TRUE(core::atomic_write(v.root() / file, R"({"failed_attempts": 6})"));
  UnlockThrottleFixture f;
  f.t.load(v.root());
  EXPECT_EQ(f.t.failed_attempts(), 6u);
}

}  // namespace
}  // namespace sorvel
