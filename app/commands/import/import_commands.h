#pragma once
// The import and export commands of the user interface.

#include "app/commands/dispatch.h"

namespace sorvel::commands {

// False when a name is already taken.
bool register_import_commands(CommandTable& table);

}  // namespace sorvel::commands
