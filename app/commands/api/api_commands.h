#pragma once
// The interface's commands of the local API: the server (start, stop, status), its clients and
// their tokens, the access log, the standing approvals and the answer to an approval request,
// extension pairing, the AI-tool connection and the overview of agent memory. Thin adapters
// over app/local_api.

#include "app/commands/dispatch.h"

namespace sorvel::commands {

// False when a name is already taken.
bool register_api_commands(CommandTable& table);

bool register_api_server_commands(CommandTable& table);      // server_commands.cpp
bool register_api_client_commands(CommandTable& table);      // client_commands.cpp
bool register_api_pairing_commands(CommandTable& table);     // pairing_commands.cpp
bool register_memory_overview_command(CommandTable& table);  // memory_overview.cpp

}  // namespace sorvel::commands
