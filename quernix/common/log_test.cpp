#include "quernix/common/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace quernix::log {
namespace {

std::atomic<bool> heard{false};

// The engine's meta file watcher runs on a detached thread, so it may log while the program's
// exit handlers run. An exit handler registered before the log's first use runs after every
// static the log made on that use would have been destroyed: its write still reaches the sink.
TEST(Log, AWriteAfterTheExitHandlersRanStillReachesTheSink) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] {
          info("quernix::test", "written while the process ends");
          std::_Exit(heard.load() ? 0 : 3);
        });
        set_sink([](Level, std::string_view, std::string_view message) {
          if (message == "written while the process ends") heard.store(true);
        });
        info("quernix::test", "written before the end");
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quernix::log
