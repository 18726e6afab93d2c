/*
 * Reads real files, links, a FIFO, a device and folders through the path-based readers and checks
 * the bytes or the errno returned. Each test works in its own temporary folder.
 */
#include "core/util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace sorvel::core {
namespace {

namespace fs = std::filesystem;

class FileReadTest : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs apart; a folder left by an earlier run under
  // the same name is removed first.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("sorvel-file-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  fs::path dir_;
};

TEST_F(FileReadTest, ReadsRegularFilesAndLinksToThem) {
  // The length is given because the literal would otherwise end at its zero byte.
  write(dir_ / "a.md", std::string("x\0y", 3));
  fs::create_symlink(dir_ / "a.md", dir_ / "link.md");
  EXPECT_EQ(*read_whole_file(dir_ / "a.md"), std::string("x\0y", 3));
  EXPECT_EQ(*read_whole_file(dir_ / "link.md"), std::string("x\0y", 3));
  EXPECT_EQ(read_whole_file(dir_ / "missing").error().code, ENOENT);
}

// A page-named FIFO used to hold the reader until some writer came along. The watchdog
// releases a reader that blocks, so a regression fails here instead of hanging the run.
TEST_F(FileReadTest, RefusesFifosDevicesAndDirectoriesWithoutBlocking) {
  fs::path fifo = dir_ / "page.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder.md");
  std::atomic<bool> done{false};
  std::jthread watchdog([&](std::stop_token stop) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stop.stop_requested() && !done && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Opening the write end lets a blocked open of the FIFO go on, and closing it gives the reader
    // its end of file. O_NONBLOCK keeps the watchdog itself from waiting when there is no reader.
    if (!done) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  });
  auto from_fifo = read_whole_file(fifo);
  // Set before the first assertion, so the watchdog stops soon and its join at the end of the test
  // is short.
  done = true;
  ASSERT_FALSE(from_fifo);
  EXPECT_EQ(from_fifo.error().code, EINVAL);
  EXPECT_EQ(from_fifo.error().message, "not a regular file");

  // This device never reaches an end of file, so it must be refused by its type before any read.
  auto from_device = read_whole_file("/dev/zero");
  ASSERT_FALSE(from_device);
  EXPECT_EQ(from_device.error().code, EINVAL);
  EXPECT_EQ(read_whole_file(dir_ / "folder.md").error().code, EISDIR);
}

TEST_F(FileReadTest, Utf8ReadRefusesInvalidBytes) {
  write(dir_ / "good.md", "caf\xC3\xA9");
  // 0xE9 starts a three-byte sequence in UTF-8, but the file ends there.
  write(dir_ / "bad.md", "caf\xE9");
  EXPECT_EQ(*read_utf8_file(dir_ / "good.md"), "caf\xC3\xA9");
  auto bad = read_utf8_file(dir_ / "bad.md");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, EILSEQ);
  EXPECT_EQ(bad.error().message, "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace sorvel::core
