/*
 * Checks the limiter with hand-made instants around a fixed t0, so no test waits. The two helpers
 * flatten the returned variant into a number, with a value for the wrong alternative that no real
 * result has.
 */
#include "app/local_api/rate_limit.h"

#include <gtest/gtest.h>

namespace sorvel {
namespace {

using namespace std::chrono_literals;
using Instant = SecretReadLimiter::Instant;

const Instant t0{};

std::uint32_t counted(
    const std::variant<SecretReadLimiter::Counted, SecretReadLimiter::Refused>& r) {
  auto* c = std::get_if<SecretReadLimiter::Counted>(&r);
  // An accepted read counts itself, so 0 can only mean refused.
  return c ? c->reads : 0;
}
std::int64_t refused(
    const std::variant<SecretReadLimiter::Counted, SecretReadLimiter::Refused>& r) {
  auto* c = std::get_if<SecretReadLimiter::Refused>(&r);
  return c ? c->retry_after_secs : -1;
}

TEST(SecretReadLimiter, WindowOfSixtySeconds) {
  SecretReadLimiter l;
  EXPECT_EQ(counted(l.record_read("c", 3, t0)), 1u);
  EXPECT_EQ(counted(l.record_read("c", 3, t0 + 1s)), 2u);
  EXPECT_EQ(counted(l.record_read("c", 3, t0 + 2s)), 3u);
  // The oldest read is 5 s old, so 60 - 5 = 55.
  EXPECT_EQ(refused(l.record_read("c", 3, t0 + 5s)), 55);
  // A refusal does not extend the refusal: the read of 0 s leaves the window at 60 s.
  EXPECT_EQ(counted(l.record_read("c", 3, t0 + 60s)), 3u);
  // The read at 1 s is exactly 60 s old and no longer counts; those at 2 s and 60 s remain.
  EXPECT_EQ(l.recent_read_count("c", t0 + 61s), 2u);
}

TEST(SecretReadLimiter, RetryAfterIsWholeSecondsAndAtLeastOne) {
  SecretReadLimiter l;
  l.record_read("a", 1, t0);
  // 49.5 s are left, cut to 49; in the next check 0.1 s is cut to 0 and raised to 1.
  EXPECT_EQ(refused(l.record_read("a", 1, t0 + 10500ms)), 49);
  EXPECT_EQ(refused(l.record_read("a", 1, t0 + 59900ms)), 1);
  l.record_read("b", 1, t0 + 30s);
  EXPECT_EQ(refused(l.record_read("b", 1, t0 + 10s)), 60);  // the clock read earlier than the read
}

TEST(SecretReadLimiter, ZeroLimitCountsAsOneAndKeysAreSeparate) {
  SecretReadLimiter l;
  EXPECT_EQ(counted(l.record_read("client", 0, t0)), 1u);
  EXPECT_GT(refused(l.record_read("client", 0, t0 + 1s)), 0);
  EXPECT_EQ(counted(l.record_read("ssh-agent", 0, t0 + 1s)), 1u);
}

TEST(SecretReadLimiter, RecentCountsChangeNothingAndClearStartsAgain) {
  SecretReadLimiter l;
  EXPECT_EQ(l.recent_read_count("nobody", t0), 0u);
  l.record_read("c", 1, t0);
  l.record_read("c", 1, t0 + 1s);  // refused: never counted
  EXPECT_EQ(l.recent_read_count("c", t0 + 1s), 1u);
  EXPECT_EQ(l.recent_read_count("c", t0 + 60s), 0u);
  l.clear();
  // Without the clear this would be refused, as the read at t0 is only 2 s old.
  EXPECT_EQ(counted(l.record_read("c", 1, t0 + 2s)), 1u);
}

}  // namespace
}  // namespace sorvel
