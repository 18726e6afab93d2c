/*
 * Drives the three agent commands through a real command table, runtime and state registry, with a
 * temporary directory as the data home. One test walks the whole life of the agent, the other
 * makes the bind fail. Start and stop answer before the listener has caught up, so the tests poll.
 */
#include "app/commands/ssh_agent_commands.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/commands/test_call.h"
#include "app/local_api/desktop_services.h"
#include "app/local_api/server_state.h"
#include "app/managed_states.h"
#include "app/pages/test_vault.h"
#include "app/vault/credential_store.h"
#include "core/util/log.h"
#include "tests/wait.h"

namespace sorvel::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct AgentEnv {
  // The data home is a process-wide variable, so each environment overwrites the last one's value
  // before any command resolves the socket path.
  explicit AgentEnv(const fs::path& data) {
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    EXPECT_TRUE(register_ssh_agent_commands(table));
    EXPECT_TRUE(register_managed_states(*states));
    host = std::make_shared<DesktopHost>(states, rt);
    host->set_credentials(std::make_shared<MemoryCredentialStore>());
    states->manage(host, "DesktopHost");
  }
  ~AgentEnv() {
    // Holds the agent's state so it can still be polled after the stop command returns.
    auto agent = states->get<SshAgentState>();
    call("stop_ssh_agent");
    sorvel::testing::wait_until([&] { return !agent->is_running(); });
  }
  IpcAnswer call(const std::string& name) {
    return sorvel::testing::call_command(table, rt, name, json::object(), states);
  }
  json ok(const std::string& name) {
    IpcAnswer a = call(name);
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return a.ok ? json::parse(a.json) : json();
  }
  // Declared first, so destroyed last: the runtime outlives the registry and the host that use it.
  AsyncRuntime rt{2};
  CommandTable table;
  std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
  std::shared_ptr<DesktopHost> host;
};

TEST(SshAgentCommands, StartStatusStopAndASecondStart) {
  sorvel::testing::TempVault data;
  AgentEnv env(data.root());
  const std::string sock = (data.root() / "net.sorvel.vault/ssh-agent.sock").string();
  EXPECT_EQ(env.ok("ssh_agent_status"), json::parse(R"({"running": false, "socket": ")" + sock + "\"}"));
  EXPECT_EQ(env.ok("stop_ssh_agent"), json(nullptr));
  EXPECT_EQ(env.ok("start_ssh_agent"), json(sock));
  ASSERT_TRUE(sorvel::testing::wait_until([&] { return fs::exists(sock); }));
  EXPECT_EQ(env.ok("ssh_agent_status")["running"], true);
  // Starting while running is no error and answers the same path.
  EXPECT_EQ(env.ok("start_ssh_agent"), json(sock));
  EXPECT_EQ(env.ok("stop_ssh_agent"), json(nullptr));
  ASSERT_TRUE(sorvel::testing::wait_until([&] { return env.ok("ssh_agent_status")["running"] == false; }));
  EXPECT_FALSE(fs::exists(sock));
}

TEST(SshAgentCommands, ASocketThatCannotBeBoundIsReportedByTheListener) {
  sorvel::testing::TempVault data;
  // 120 characters in one directory name already exceed the 108 bytes Linux allows for a whole
  // socket path.
  const fs::path deep = data.root() / std::string(120, 'd');
  AgentEnv env(deep);
  // Capturing begins before the start, so no early line is missed.
  log::LogCapture logs;
  const std::string sock = (deep / "net.sorvel.vault/ssh-agent.sock").string();
  EXPECT_EQ(env.ok("start_ssh_agent"), json(sock));
  ASSERT_TRUE(sorvel::testing::wait_until([&] { return env.ok("ssh_agent_status")["running"] == false; }));
  EXPECT_TRUE(logs.contains("[ssh-agent] stopped: cannot listen on " + sock + ": "));
  EXPECT_TRUE(logs.contains("[ssh-agent] listening on " + sock));
}

}  // namespace
}  // namespace sorvel::commands
