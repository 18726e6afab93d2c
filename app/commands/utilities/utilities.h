#pragma once
// The commands of the generator screen and the vault utilities: generators and the strength
// check, bulk generation and its export, tag usage and bulk tag changes, the breach check,
// password health and statistics, rotation and duplicates, consolidation and the help-page
// reset.

#include "app/commands/dispatch.h"

namespace sorvel::commands {

// False when a name is already taken.
bool register_utility_commands(CommandTable& table);

// The parts, for tests that need only one.
bool register_generator_commands(CommandTable& table);

}  // namespace sorvel::commands
