#include "app/lib.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace sorvel::desktop {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("sorvel-lib-" + std::to_string(getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

TEST(SetupStep, LastVaultIsTrimmedAndMustHoldItsSettingsFile) {
  TempDir t;
  fs::path vault = t.path / "My Vault";
  fs::create_directories(vault / ".zuzovidodod");
  std::ofstream(vault / ".zuzovidodod" / "config.json") << "{}";
  fs::path dir_vault = t.path / "dirvault";
  fs::create_directories(dir_vault / ".zuzovidodod" / "config.json");  // a folder, not a file
  struct Case {
    std::optional<std::string> file;  // content of last-vault.txt; none: no file
    std::optional<fs::path> want;
  };
  std::vector<Case> cases = {
      {vault.string() + "\n", vault},
      {"  \t" + vault.string() + " \r\n", vault},
      {"   \n", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {dir_vault.string(), std::nullopt},
      {(t.path / "missing").string(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.value_or("(no file)"));
    fs::remove(t.path / "last-vault.txt");
    if (c.file) std::ofstream(t.path / "last-vault.txt") << *c.file;
    EXPECT_EQ(find_last_vault(t.path), c.want);
  }
}

TEST(SetupStep, FoldersFollowXdgAndHome) {
  const char* old_home = std::getenv("HOME");
  std::string saved = old_home ? old_home : "";
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(app_config_dir("net.sorvel.vault"), fs::path("/home/someone/.config/net.sorvel.vault"));
  EXPECT_EQ(app_log_dir("net.sorvel.vault"), fs::path("/data/net.sorvel.vault/logs"));
  EXPECT_EQ(default_vault_dir(), fs::path("/home/someone/Sorvel"));
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DATA_HOME");
  if (old_home) setenv("HOME", saved.c_str(), 1);
}

TEST(StartupFailure, CrashEntriesAndTheirTime) {
  EXPECT_EQ(startup_failure_entry("2026-01-02T03:04:05+00:00", "cannot open display: :0"),
            "[2026-01-02T03:04:05+00:00] STARTUP FAILURE: cannot open display: :0\n\n");
  EXPECT_EQ(panic_entry("T", "unknown", "f.cpp:1:2"), "[T] PANIC: unknown\nLocation: f.cpp:1:2\n\n");
  std::string now = crash_time_now();
  EXPECT_TRUE(now.ends_with("+00:00")) << now;
  EXPECT_EQ(now.find('Z'), std::string::npos);
}

struct RecordingTray : TrayActions {
  std::string log;
  void open_main() override { log += "open;"; }
  void request_lock() override { log += "lock;"; }
  void quit() override { log += "quit;"; }
};

TEST(SetupStep, TrayMenuEventsByWholeId) {
  RecordingTray t;
  for (std::string_view id : {"tray_open", "tray_lock", "tray_api_status", "tray_quit", "tray_open ", "Tray_quit", ""}) {
    on_tray_menu_event(t, id);
  }
  EXPECT_EQ(t.log, "open;lock;quit;");
}

}  // namespace
}  // namespace sorvel::desktop
