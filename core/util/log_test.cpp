/*
 * Checks logging through what comes out of it: records seen by a LogCapture, the text of a log
 * file and the names in a log directory, plus the cutting of thread names. Levels and sinks are
 * set through free functions and so outlive the test that sets them, which is why a changed level
 * is put back. The file tests use a directory of their own under the test temp path and empty it
 * first, so a rerun starts from the same state.
 */
#include "core/util/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/util/thread.h"

namespace sorvel::log {
namespace {

// Four lines go in and two come out: "quernix" passes from Warn up, while the other targets stay
// at the default Info.
TEST(Log, LinesCarryLevelAndTargetAndRespectPrefixLevels) {
  LogCapture cap;
  set_level("quernix", Level::Warn);
  info("sorvel_lib::vault::init", "Created vault at {}", "/v");
  info("quernix::indexer", "dropped below warn");
  warn("quernix::indexer::merge", "[merge] {} segments", 3);
  debug("sorvel_lib::git", "below the default info level");
  // Restored before the first ASSERT, since a failing ASSERT leaves the test at once and would
  // keep the level for later tests.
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
  // The directory was just removed and is not made again here, so opening must create it. The
  // limit is far above one line, so nothing rotates.
  ASSERT_TRUE(open_log_file(dir / "sorvel.log", 2'000'000));
  error("sorvel_lib::sync", "[sync] failed: {}", "boom");
  // The sink is still open at this point, so the line must have reached the file by the time
  // error() returns.
  std::ifstream in(dir / "sorvel.log");
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_NE(ss.str().find("][sorvel_lib::sync][ERROR] [sync] failed: boom\n"), std::string::npos) << ss.str();
}

TEST(ThreadName, CutsAtFifteenBytesOnACharacterBoundary) {
  std::string seen;
  // A thread of its own keeps the test runner's name unchanged, and the join makes `seen` readable
  // afterwards.
  std::thread([&] {
    sorvel::core::set_thread_name("git-batch-flush-worker");
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    seen = buf;
  }).join();
  EXPECT_EQ(seen, "git-batch-flush");
  std::thread([&] {
    // Fourteen letters plus a two-byte character make 16 bytes. Cutting at 15 would leave half a
    // character, so the whole character goes and 14 bytes remain.
    sorvel::core::set_thread_name("abcdefghijklmn\xC3\xA9");  // é would straddle byte 15
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    seen = buf;
  }).join();
  EXPECT_EQ(seen, "abcdefghijklmn");
}

}  // namespace
}  // namespace sorvel::log

namespace sorvel::log {
namespace {

// Directory order is unspecified, hence the sort. '.' sorts before '_', which puts "app.log" ahead
// of its rotated files.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Log, RotatesWithTimeStampedNamesKeepingTheNewestFive) {
  auto dir = std::filesystem::path(testing::TempDir()) / "logrotate";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (const char* old : {"app_2020-01-01_00-00-01.log", "app_2020-01-01_00-00-02.log",
                          "app_2020-01-01_00-00-03.log", "app_2020-01-01_00-00-04.log",
                          "app_2020-01-01_00-00-05.log", "other_2020-01-01_00-00-00.log"})
    std::ofstream(dir / old) << "x";
  ASSERT_TRUE(open_log_file(dir / "app.log", 100));
  for (int i = 0; i < 3; ++i) info("sorvel_lib", "line {} {}", i, std::string(60, 'a'));
  auto names = names_in(dir);
  // Two rotations happened; the two oldest of "app" went, the foreign file stayed.
  ASSERT_EQ(names.size(), 7u) << testing::PrintToString(names);
  EXPECT_EQ(names[0], "app.log");
  EXPECT_EQ(names[1], "app_2020-01-01_00-00-03.log");
  EXPECT_EQ(names.back(), "other_2020-01-01_00-00-00.log");
  std::ifstream in(dir / "app.log");
  std::string line;
  std::getline(in, line);
  EXPECT_TRUE(line.starts_with("[")) << line;
  EXPECT_NE(line.find("][sorvel_lib][INFO] line 2 "), std::string::npos) << line;
  EXPECT_EQ(line[11], ']');  // "[YYYY-MM-DD]" then "[HH:MM:SS]"
  EXPECT_EQ(line[12], '[');
  EXPECT_EQ(line[21], ']');
}

}  // namespace
}  // namespace sorvel::log
