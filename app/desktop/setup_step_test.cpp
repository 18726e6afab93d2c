#include "app/desktop/setup_step.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/vault/settings_file.h"

namespace sorvel::desktop {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("sorvel-setup-" + std::to_string(getpid()));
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

// The auto-start settings are read like every other settings read: an unreadable main file
// (here a port beyond 16 bits) falls back to the backup.
TEST(SetupStep, AutostartSettingsFallBackToTheBackup) {
  TempDir t;
  EXPECT_FALSE(autostart_settings(t.path));
  fs::create_directories(t.path / ".zuzovidodod");
  core::VaultConfig config;
  config.local_api_enabled = true;
  config.local_api_port = 9400;
  config.ssh_agent_enabled = true;
  std::ofstream(core::config_backup_path(t.path)) << config.serialize().dump();
  auto main_text = config.serialize();
  main_text["local_api_port"] = 70000;
  main_text["ssh_agent_enabled"] = false;
  std::ofstream(core::config_path(t.path)) << main_text.dump();

  auto s = autostart_settings(t.path);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->local_api_enabled);
  EXPECT_EQ(s->local_api_port, 9400);
  EXPECT_TRUE(s->ssh_agent_enabled);
}

}  // namespace
}  // namespace sorvel::desktop
