/*
 * Adds three synchronous commands to the table, each finding its state through the call's
 * arguments. Start hands the desktop host to the agent and answers the socket path, while status
 * pairs that path with whether the agent runs. Failures become the command's error text.
 */
#include "app/commands/ssh_agent_commands.h"

#include "app/commands/command_util.h"
#include "app/local_api/desktop_services.h"
#include "app/local_api/server_state.h"
#include "app/ssh_agent/server.h"

namespace sorvel::commands {

using nlohmann::json;

bool register_ssh_agent_commands(CommandTable& t) {
  bool ok = t.add_sync("start_ssh_agent", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(agent, a.state<SshAgentState>("agent"));
    (void)agent;
    SORVEL_TRY_ARG(host, a.state<DesktopHost>("app"));
    auto path = ssh_agent::start_desktop_agent(*host);
    if (!path) return fail_text(path.error());
    return json(path->string());
  });
  // Stopping answers null whether or not an agent was running.
  ok &= t.add_sync("stop_ssh_agent", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(agent, a.state<SshAgentState>("agent"));
    ssh_agent::stop_agent(**agent);
    return json(nullptr);
  });
  ok &= t.add_sync("ssh_agent_status", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(agent, a.state<SshAgentState>("agent"));
    auto path = ssh_agent::agent_socket_path();
    if (!path) return fail_text(path.error());
    json out = json::object();
    out["running"] = (*agent)->is_running();
    out["socket"] = path->string();
    return out;
  });
  // The &= keeps adding after a refused name.
  return ok;
}

}  // namespace sorvel::commands
