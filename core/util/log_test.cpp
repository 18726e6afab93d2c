#include "core/util/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/util/thread.h"

namespace sorvel::log {
namespace {

TEST(Log, LinesCarryLevelAndTargetAndRespectPrefixLevels) {
  LogCapture cap;
  set_level("quernix", Level::Warn);
  info("sorvel_lib::vault::init", "Created vault at {}", "/v");
  info("quernix::indexer", "dropped below warn");
  warn("quernix::indexer::merge", "[merge] {} segments", 3);
  debug("sorvel_lib::git", "below the default info level");
  set_level("quernix", Level::Info);
  auto recs = cap.records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].level, Level::Info);
  EXPECT_EQ(recs[0].target, "sorvel_lib::vault::init");
  EXPECT_EQ(recs[0].text, "Created vault at /v");
  EXPECT_EQ(recs[1].target, "quernix::indexer::merge");
  EXPECT_EQ(recs[1].text, "[merge] 3 segments");
}

TEST(Log, FileSinkWritesTargetAndText) {
  auto dir = std::filesystem::path(testing::TempDir()) / "logtest";
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(open_log_file(dir / "sorvel.log", 2'000'000));
  error("sorvel_lib::sync", "[sync] failed: {}", "boom");
  std::ifstream in(dir / "sorvel.log");
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_NE(ss.str().find("[sorvel_lib::sync][error] [sync] failed: boom"), std::string::npos) << ss.str();
}

TEST(ThreadName, CutsAtFifteenBytesOnACharacterBoundary) {
  std::string seen;
  std::thread([&] {
    sorvel::core::set_thread_name("git-batch-flush-worker");
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    seen = buf;
  }).join();
  EXPECT_EQ(seen, "git-batch-flush");
  std::thread([&] {
    sorvel::core::set_thread_name("abcdefghijklmn\xC3\xA9");  // é would straddle byte 15
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    seen = buf;
  }).join();
  EXPECT_EQ(seen, "abcdefghijklmn");
}

}  // namespace
}  // namespace sorvel::log
