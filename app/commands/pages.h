#pragma once
// The page, trash, folder, list and attachment commands of the interface.

#include "app/commands/dispatch.h"

namespace sorvel::commands {

// False when a name is already taken.
bool register_pages_commands(CommandTable& table);

}  // namespace sorvel::commands
