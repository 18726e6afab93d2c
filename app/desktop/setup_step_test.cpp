/*
 * Tests how a launch finds the last vault, reads its auto-start settings and starts the local API.
 * The first two tests write real files into a temporary folder and pass it where the program would
 * pass its configuration folder or the vault. The third uses a real socket to occupy a port and
 * reads the order of events from captured log records.
 */
#include "app/desktop/setup_step.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/local_api/desktop_services.h"
#include "app/local_api/server_state.h"
#include "app/managed_states.h"
#include "core/util/log.h"
#include "core/vault/settings_file.h"
#include "tests/wait.h"

namespace sorvel::desktop {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  // The process id keeps test processes that run at the same time apart; within one process the
  // destructor clears the folder before the next test makes it again.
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
    // Writing replaces an earlier file, but the case with no file needs the one before it gone.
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
  // The temporary stream closes at the end of the statement, so the text is written out before
  // autostart_settings reads it.
  std::ofstream(core::config_backup_path(t.path)) << config.serialize().dump();
  auto main_text = config.serialize();
  // 70000 is above 65535; cut to 16 bits it would become 4464, which the check for 9400 would
  // catch. The agent flag differs as well, so mixing fields of the two files would also show.
  main_text["local_api_port"] = 70000;
  main_text["ssh_agent_enabled"] = false;
  std::ofstream(core::config_path(t.path)) << main_text.dump();

  auto s = autostart_settings(t.path);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->local_api_enabled);
  EXPECT_EQ(s->local_api_port, 9400);
  EXPECT_TRUE(s->ssh_agent_enabled);
}

// A launch with the local API on and its port taken: the start is announced with the port, and
// its failure follows in the log.
TEST(SetupStep, LocalApiAutoStartIsLoggedBeforeItsFailure) {
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  // The zeroed port lets the system choose a free one at bind; getsockname then tells which.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
  const std::uint16_t port = ntohs(a.sin_port);

  AsyncRuntime rt{2};
  auto states = std::make_shared<StateRegistry>();
  ASSERT_TRUE(register_managed_states(*states));
  auto host = std::make_shared<DesktopHost>(states, rt);
  states->manage(host, "DesktopHost");
  // Capturing begins before the start, or the announcing line would be missed.
  log::LogCapture capture;
  auto_start_local_api(host, port);
  // The start does not wait for the server, so its failure has to be waited for.
  EXPECT_TRUE(sorvel::testing::wait_until([&] { return capture.contains("Local API auto-start on launch failed: "); }));
  const std::string starting = "Local API auto-starting on port " + std::to_string(port) + " (app launch)";
  auto records = capture.records();
  auto at = [&](std::string_view part) {
    return std::find_if(records.begin(), records.end(), [&](const log::Record& r) { return r.text.find(part) != std::string::npos; });
  };
  auto announced = at(starting);
  ASSERT_NE(announced, records.end()) << "no start line with the port";
  EXPECT_EQ(announced->level, log::Level::Info);
  EXPECT_EQ(announced->target, "sorvel_lib");
  EXPECT_LT(announced, at("Local API auto-start on launch failed: ")) << "the failure came before the start line";
  // A failed start must not leave the state marked as running.
  EXPECT_FALSE(states->get<LocalApiState>()->is_running());
  ::close(taken);
}

}  // namespace
}  // namespace sorvel::desktop
