/*
 * Drives the pairing window with a manually advanced clock, so its deadline is reached without
 * sleeping.
 */
#include "app/local_api/pairing.h"

#include <gtest/gtest.h>

namespace sorvel {
namespace {

using namespace std::chrono_literals;

TEST(PairingWindow, CountsDownAndClosesAtItsDeadline) {
  auto clock = std::make_shared<core::ManualClock>();
  PairingState p(clock);
  EXPECT_FALSE(p.status().armed);
  p.open(ClientScope::Secrets);
  EXPECT_EQ(p.status().seconds_left, 120u);  // no time at all has passed
  // 119.999 s remain, which rounds down to 119.
  clock->advance(1ms);
  EXPECT_TRUE(p.status().armed);
  EXPECT_EQ(p.status().seconds_left, 119u);
  clock->advance(119s);
  auto last = p.status();
  EXPECT_TRUE(last.armed);
  EXPECT_EQ(last.seconds_left, 0u);  // under a second left
  // 1 ms + 119 s + 999 ms is exactly 120 s: a window with zero time left is closed.
  clock->advance(999ms);
  EXPECT_FALSE(p.status().armed);
  EXPECT_EQ(p.status().seconds_left, 0u);
  EXPECT_FALSE(p.take());
}

TEST(PairingWindow, FirstTakeClosesItAndANewWindowReplacesTheOld) {
  auto clock = std::make_shared<core::ManualClock>();
  PairingState p(clock);
  p.open(ClientScope::Notes);
  p.open(ClientScope::Secrets);
  EXPECT_EQ(p.take(), ClientScope::Secrets);
  EXPECT_FALSE(p.take());
  p.open(ClientScope::Notes);
  p.cancel();
  EXPECT_FALSE(p.take());
  p.open(ClientScope::Notes);
  // No status call comes in between, so take has to check the deadline itself.
  clock->advance(121s);
  EXPECT_FALSE(p.take());  // past its deadline, unseen: closed all the same
}

}  // namespace
}  // namespace sorvel
