#pragma once
// Every command of the interface whose owning subsystem is built, registered in one go. The
// list in ui/commands.json names the others as waiting: they are added by the subsystems that
// do their work, and until then the shell answers "Command {name} not found".

#include "app/commands/crypto.h"
#include "app/commands/dispatch.h"

namespace sorvel::commands {

// False when a name is already taken.
bool register_ui_commands(CommandTable& table, CryptoCommandEnv env = {});

}  // namespace sorvel::commands
