/*
 * Compares both entry formats with their exact text, closing blank line included, and checks that
 * the current time ends in a numeric offset and has no "Z".
 */
#include "app/desktop/crash_log.h"

#include <gtest/gtest.h>

namespace sorvel::desktop {
namespace {

TEST(StartupFailure, CrashEntriesAndTheirTime) {
  EXPECT_EQ(startup_failure_entry("2026-01-02T03:04:05+00:00", "cannot open display: :0"),
            "[2026-01-02T03:04:05+00:00] STARTUP FAILURE: cannot open display: :0\n\n");
  EXPECT_EQ(panic_entry("T", "unknown", "f.cpp:1:2"), "[T] PANIC: unknown\nLocation: f.cpp:1:2\n\n");
  std::string now = crash_time_now();
  EXPECT_TRUE(now.ends_with("+00:00")) << now;
  EXPECT_EQ(now.find('Z'), std::string::npos);
}

}  // namespace
}  // namespace sorvel::desktop
