#pragma once
// The SSH agent's three commands: start_ssh_agent, stop_ssh_agent and ssh_agent_status.

#include "app/commands/dispatch.h"

namespace sorvel::commands {

// False when a name is taken.
bool register_ssh_agent_commands(CommandTable& table);

}  // namespace sorvel::commands
