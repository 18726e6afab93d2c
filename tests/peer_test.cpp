// A missing peer program skips its test on a developer's machine and fails it under CI=true.

#include "tests/peer.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// The macro must return from this function. If it did not, ADD_FAILURE would record a second
// result and the count of 1 checked below would not hold.
void needs_a_peer_that_is_not_there() {
  SORVEL_REQUIRE_PEER(false, "the frobnicator");
  ADD_FAILURE() << "went on without its peer";
}

void needs_a_peer_that_is_there() { SORVEL_REQUIRE_PEER(true, "the shell"); }

TEST(PeerRequirement, MissingPeerSkipsExceptUnderCi) {
  const char* before = std::getenv("CI");
  // Copies the value, since the pointer from getenv may no longer be valid once setenv or unsetenv
  // has run.
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  struct Case {
    const char* ci;  // nullptr: unset
    ::testing::TestPartResult::Type expected;
  };
  // Only the exact text "true" turns the skip into a failure, so "1" still skips.
  for (const Case& c : {Case{nullptr, ::testing::TestPartResult::kSkip},
                        Case{"false", ::testing::TestPartResult::kSkip},
                        Case{"1", ::testing::TestPartResult::kSkip},
                        Case{"true", ::testing::TestPartResult::kFatalFailure}}) {
    if (c.ci)
      ::setenv("CI", c.ci, 1);
    else
      ::unsetenv("CI");
    ::testing::TestPartResultArray missing, present;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &missing);
      // The reporter collects the result in the array, so the expected failure does not count
      // against this test. Its scope ends before the assertions below, which have to reach the
      // real reporter.
      needs_a_peer_that_is_not_there();
    }
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &present);
      needs_a_peer_that_is_there();
    }
    const std::string ci = c.ci ? c.ci : "(unset)";
    // Must hold before result 0 is read, as an index out of range aborts the program.
    ASSERT_EQ(missing.size(), 1) << "CI=" << ci;
    EXPECT_EQ(missing.GetTestPartResult(0).type(), c.expected) << "CI=" << ci;
    EXPECT_NE(
        std::string(missing.GetTestPartResult(0).message()).find("the frobnicator is missing"),
        std::string::npos);
    EXPECT_EQ(present.size(), 0) << "CI=" << ci;
  }
  // Puts CI back, because later tests in the same process read it when they check for their peers.
  if (saved)
    ::setenv("CI", saved->c_str(), 1);
  else
    ::unsetenv("CI");
}

}  // namespace
