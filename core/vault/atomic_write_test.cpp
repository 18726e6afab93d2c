/*
 * Exercises file replacement on a real file system, looking at what is left on disk after success
 * and after failure. Each test works in its own folder, made before it and removed after it. The
 * failures are provoked with ordinary folders placed where a file is expected, or with a missing
 * parent.
 */
#include "core/vault/atomic_write.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using sorvel::core::atomic_write;
using sorvel::core::create_private_temp;
using sorvel::core::read_whole_file;

namespace {

// Gives each test a folder named after the process and the test, so parallel runs don't collide.
class AtomicWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("sorvel-aw-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process number may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
  }

  fs::path dir_;
};

TEST_F(AtomicWriteTest, PrivateModeWhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{077}}) {
    mode_t old = ::umask(mask);
    fs::path target = dir_ / ("config-" + std::to_string(mask) + ".json");
    ASSERT_TRUE(atomic_write(target, std::string_view("{\"a\":1}")));
    ::umask(old);
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(*read_whole_file(target), "{\"a\":1}");
    // The suffix is added to a temporary copy; `target` keeps its name.
    EXPECT_FALSE(fs::exists(fs::path(target) += ".tmp"));
  }
}

TEST_F(AtomicWriteTest, ReplacesExistingTargetAndStaleTemp) {
  fs::path target = dir_ / "vault.key";
  ASSERT_TRUE(atomic_write(target, std::string_view("old")));
  // The stream is a temporary, so the text is flushed and closed by the end of this statement.
  std::ofstream(dir_ / "vault.key.tmp") << "left by a crash";
  // Empty content is valid: the write loop doesn't run and an empty file replaces "old".
  ASSERT_TRUE(atomic_write(target, std::string_view("")));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "vault.key.tmp"));
}

TEST_F(AtomicWriteTest, MissingFolderFailsWithNotFound) {
  auto r = atomic_write(dir_ / "nope" / "x.json", std::string_view("x"));
  ASSERT_FALSE(r);
  // Unlinking the absent temporary is tolerated; it is creating it in the missing folder that
  // reports ENOENT.
  EXPECT_EQ(r.error().code, ENOENT);
  EXPECT_FALSE(fs::exists(dir_ / "nope"));
}

TEST_F(AtomicWriteTest, FailedRenameRemovesTempAndKeepsTarget) {
  fs::path target = dir_ / "target";
  // A regular file can't be renamed over a folder, so writing succeeds and only the last step
  // fails.
  fs::create_directories(target / "child");
  auto r = atomic_write(target, std::string_view("data"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::is_directory(target / "child"));
  EXPECT_FALSE(fs::exists(dir_ / "target.tmp"));
}

TEST_F(AtomicWriteTest, TempPathOccupiedByDirectoryFails) {
  fs::path target = dir_ / "t";
  ASSERT_TRUE(atomic_write(target, std::string_view("keep")));
  // Unlink refuses a folder, so the call fails before writing, and the clean-up leaves the folder
  // in place too.
  fs::create_directories(dir_ / "t.tmp" / "inner");
  EXPECT_FALSE(atomic_write(target, std::string_view("new")));
  EXPECT_EQ(*read_whole_file(target), "keep");
  EXPECT_TRUE(fs::is_directory(dir_ / "t.tmp" / "inner"));
}

TEST_F(AtomicWriteTest, CreatePrivateTempIsExclusiveAndEmpty) {
  fs::path p = dir_ / "export.zip.part";
  // Stale content and a wider mode show that the file is made anew, not reused.
  std::ofstream(p) << "stale";
  ::chmod(p.c_str(), 0644);
  auto fd = create_private_temp(p);
  ASSERT_TRUE(fd);
  EXPECT_EQ(fs::file_size(p), 0u);
  EXPECT_EQ(mode_of(p), 0600u);
}

}  // namespace
