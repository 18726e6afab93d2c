#include "core/vault/settings_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/log.h"
#include "core/vault/atomic_write.h"

namespace fs = std::filesystem;
using namespace sorvel::core;
using sorvel::log::Level;
using sorvel::log::LogCapture;

namespace {

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("sorvel-cfg-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / ".zuzovidodod");
    sorvel::log::set_level("sorvel_lib::vault::init", Level::Debug);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string main_text() { return *read_whole_file(config_path(root_)); }
  void put(const fs::path& p, const std::string& text) { ASSERT_TRUE(atomic_write(p, text)); }
  // A broken file written this recently is perhaps still being written: one that a test reads
  // at once as broken is made older first.
  static void age(const fs::path& p) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(3));
  }
  static VaultConfig with_theme(std::string theme) {
    VaultConfig c;
    c.theme = std::move(theme);
    return c;
  }
  static bool logged(const LogCapture& cap, Level level, const std::string& text) {
    for (const auto& r : cap.records())
      if (r.level == level && r.target == "sorvel_lib::vault::init" && r.text == text) return true;
    return false;
  }

  fs::path root_;
};

TEST_F(SettingsFileTest, NoFilesGiveDefaultsAndWriteNothing) {
  LogCapture cap;
  EXPECT_EQ(read_config(root_), VaultConfig::default_config());
  EXPECT_TRUE(logged(cap, Level::Warn,
                     "Failed to read config.json (No such file or directory), trying backup"));
  EXPECT_TRUE(logged(cap, Level::Error,
                     "Both config.json and backup corrupted \xE2\x80\x94 using defaults"));
  EXPECT_TRUE(fs::is_empty(root_ / ".zuzovidodod"));
}

TEST_F(SettingsFileTest, WriteKeepsOneBackupGeneration) {
  ASSERT_TRUE(write_config(root_, with_theme("A")));
  EXPECT_FALSE(fs::exists(config_backup_path(root_)));
  std::string first = main_text();
  EXPECT_TRUE(first.starts_with("{\n  \"vault_version\""));
  EXPECT_TRUE(first.ends_with("\n}"));
  ASSERT_TRUE(write_config(root_, with_theme("B")));
  EXPECT_EQ(*read_whole_file(config_backup_path(root_)), first);
  LogCapture cap;
  EXPECT_EQ(read_config(root_).theme, "B");
  EXPECT_TRUE(logged(cap, Level::Debug, "read_config: markdown_extensions = None"));
  EXPECT_EQ(fs::status(config_path(root_)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsFileTest, BrokenOrMissingMainRecoversFromBackup) {
  ASSERT_TRUE(write_config(root_, with_theme("A")));
  ASSERT_TRUE(write_config(root_, with_theme("B")));
  std::string backup = *read_whole_file(config_backup_path(root_));
  struct Case {
    std::string name;
    std::optional<std::string> main;  // none: the main file is missing
    std::string warning_start;
  };
  const std::vector<Case> cases = {
      {"invalid JSON", "{not json", "config.json is corrupted ("},
      {"missing theme", "{\"vault_version\": \"2.0\"}",
       "config.json is corrupted (missing field `theme`)"},
      {"not UTF-8", "{\"theme\": \"\xFF\"}",
       "Failed to read config.json (stream did not contain valid UTF-8)"},
      {"missing", std::nullopt, "Failed to read config.json (No such file or directory)"},
  };
  for (const auto& c : cases) {
    if (c.main) {
      put(config_path(root_), *c.main);
      age(config_path(root_));
    } else {
      fs::remove(config_path(root_));
    }
    LogCapture cap;
    EXPECT_EQ(read_config(root_).theme, "A") << c.name;
    bool warned = false;
    for (const auto& r : cap.records())
      warned |= r.level == Level::Warn && r.text.starts_with(c.warning_start);
    EXPECT_TRUE(warned) << c.name << ": " << (cap.records().empty() ? "" : cap.records()[0].text);
    EXPECT_TRUE(logged(cap, Level::Warn, "Recovered config from config.json.bak")) << c.name;
    EXPECT_EQ(main_text(), backup) << c.name;
  }
}

// The kept record never hides a change: a write of ours, a file put in place by another
// program (new inode, same size), one rewritten in place, a removal, another vault's file.
TEST_F(SettingsFileTest, AKeptRecordFollowsEveryChangeOfTheFile) {
  ASSERT_TRUE(write_config(root_, with_theme("A")));
  EXPECT_EQ(read_config(root_).theme, "A");
  EXPECT_EQ(read_config(root_).theme, "A");
  ASSERT_TRUE(write_config(root_, with_theme("B")));
  EXPECT_EQ(read_config(root_).theme, "B");
  put(config_path(root_), with_theme("C").to_pretty_json());
  EXPECT_EQ(read_config(root_).theme, "C");
  {
    const std::string text = with_theme("D").to_pretty_json();
    const int fd = ::open(config_path(root_).c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  EXPECT_EQ(read_config(root_).theme, "D");
  const fs::path other = root_ / "other";
  fs::create_directories(other / ".zuzovidodod");
  put(config_path(other), with_theme("E").to_pretty_json());
  EXPECT_EQ(read_config(other).theme, "E");
  EXPECT_EQ(read_config(root_).theme, "D");
  fs::remove(config_path(root_));
  fs::remove(config_backup_path(root_));
  EXPECT_EQ(read_config(root_).theme, VaultConfig::default_config().theme);
}

TEST_F(SettingsFileTest, UnknownKeysAreReadAndDroppedByTheNextWrite) {
  std::string text = with_theme("A").to_pretty_json();
  text.insert(2, "  \"colour\": \"red\",\n");
  put(config_path(root_), text);
  VaultConfig c = read_config(root_);
  EXPECT_EQ(c.theme, "A");
  ASSERT_TRUE(write_config(root_, c));
  EXPECT_EQ(main_text().find("colour"), std::string::npos);
  EXPECT_NE(read_whole_file(config_backup_path(root_))->find("colour"), std::string::npos);
}

// Both files broken: the main file still holds the vault's identity for someone to rescue,
// so the first write of defaults moves it aside instead of losing it.
TEST_F(SettingsFileTest, UnreadableMainIsKeptAsideBeforeDefaultsAreWritten) {
  const std::string broken = "{\"vault_id\": \"keep-me\", \"master_key_verify\": \"ab\"";
  put(config_path(root_), broken);
  age(config_path(root_));
  put(config_backup_path(root_), "also broken");
  VaultConfig cfg = read_config(root_);
  EXPECT_EQ(main_text(), broken);  // reading alone writes nothing
  cfg.theme = "light";
  ASSERT_TRUE(write_config(root_, cfg));
  ASSERT_TRUE(write_config(root_, cfg));
  EXPECT_EQ(*read_whole_file(config_corrupt_path(root_)), broken);
  EXPECT_EQ(read_config(root_).theme, "light");
}

// Only bytes that were read and hold no record are kept aside. A main file that could not be
// read at all (here a FIFO in its place) makes the write fail and leaves every file as it was,
// and the read that recovers from the backup does not put the backup over it.
TEST_F(SettingsFileTest, MainThatCannotBeReadIsNeitherKeptAsideNorReplaced) {
  put(config_backup_path(root_), with_theme("backup").to_pretty_json());
  ASSERT_EQ(::mkfifo(config_path(root_).c_str(), 0600), 0);
  LogCapture cap;
  EXPECT_EQ(read_config(root_).theme, "backup");
  EXPECT_TRUE(
      logged(cap, Level::Warn, "Failed to read config.json (not a regular file), trying backup"));
  EXPECT_TRUE(fs::is_fifo(config_path(root_)));
  auto w = write_config(root_, with_theme("new"));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "I/O error: not a regular file");
  EXPECT_TRUE(fs::is_fifo(config_path(root_)));
  EXPECT_FALSE(fs::exists(config_corrupt_path(root_)));
  EXPECT_EQ(read_config(root_).theme, "backup");
}

// The case from the field: with every descriptor in use, a good config.json used to be renamed
// to config.json.corrupt. The child process runs out of descriptors; the file stays.
TEST_F(SettingsFileTest, TooManyOpenFilesKeepsAGoodMainFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(write_config(root_, with_theme("good")));
  const std::string good = main_text();
  EXPECT_EXIT(
      {
        struct rlimit lim {};
        ::getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = 64;
        ::setrlimit(RLIMIT_NOFILE, &lim);
        while (::open("/dev/null", O_RDONLY) >= 0) {
        }
        auto r = write_config(root_, with_theme("other"));
        std::_Exit(!r && fs::exists(config_path(root_)) && !fs::exists(config_corrupt_path(root_))
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(main_text(), good);
  EXPECT_FALSE(fs::exists(config_corrupt_path(root_)));
}

// Another program rewrites the main file in place: truncated, written 300 ms later. The reads
// in that gap leave it alone, and an update in it starts from what the program wrote: its edit,
// the last change of ours before it and the update all stay.
TEST_F(SettingsFileTest, ARewriteInPlaceByAnotherProgramLosesNothing) {
  ASSERT_TRUE(write_config(root_, with_theme("A")));
  ASSERT_TRUE(update_config(root_, [](VaultConfig& c) { c.theme = "ours"; }));
  VaultConfig edited = read_config(root_);
  edited.trash_retention_days = 45;
  const std::string text = edited.to_pretty_json();
  std::promise<void> truncated;
  std::promise<void> read_in_gap;
  std::thread program([&] {
    const int fd = ::open(config_path(root_).c_str(), O_WRONLY | O_TRUNC);
    truncated.set_value();
    // The reads below fall in the gap whatever the machine's load; the update then waits out
    // the rest of it.
    read_in_gap.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (fd >= 0) {
      EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      ::close(fd);
    }
  });
  truncated.get_future().wait();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(read_config(root_).theme, "A");  // the backup's
  EXPECT_EQ(fs::file_size(config_path(root_)), 0u) << "a read replaced the file being written";
  read_in_gap.set_value();
  auto updated = update_config(root_, [](VaultConfig& c) { c.memory_episodic_retention_days = 7; });
  program.join();
  ASSERT_TRUE(updated);
  const VaultConfig now = read_config(root_);
  EXPECT_EQ(now.trash_retention_days, 45u);
  EXPECT_EQ(now.theme, "ours");
  EXPECT_EQ(now.memory_episodic_retention_days, 7u);
  EXPECT_FALSE(fs::exists(config_corrupt_path(root_)));
}

TEST_F(SettingsFileTest, ConcurrentUpdatesAreNotLost) {
  ASSERT_TRUE(write_config(root_, VaultConfig{}));
  constexpr int kThreads = 8;
  constexpr int kEach = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        ASSERT_TRUE(update_config(root_, [](VaultConfig& c) { c.trash_retention_days += 1; }));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(read_config(root_).trash_retention_days, 30u + kThreads * kEach);
}

TEST_F(SettingsFileTest, RefusedUpdateWritesNothing) {
  ASSERT_TRUE(write_config(root_, VaultConfig{}));
  const std::string before = main_text();
  auto r = update_config_checked(root_, [](VaultConfig& c) -> VaultResult<void> {
    c.theme = "light";
    return std::unexpected(VaultError::invalid_config("no"));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid config: no");
  EXPECT_EQ(main_text(), before);
  EXPECT_FALSE(fs::exists(config_backup_path(root_)));
  auto ok = update_config_checked(root_, [](VaultConfig& c) -> VaultResult<void> {
    c.theme = "light";
    return {};
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(read_config(root_).theme, "light");
}

TEST_F(SettingsFileTest, MainWriteFailureIsAnIoError) {
  fs::remove_all(root_ / ".zuzovidodod");
  auto r = write_config(root_, VaultConfig{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "I/O error: No such file or directory");
}

}  // namespace
