#pragma once
// The commands of the generator screen and the vault utilities: generators and the strength
// check, bulk generation and its export, tag usage and bulk tag changes, the breach check,
// password health and statistics, rotation and duplicates, consolidation and the help-page
// reset.

#include "app/commands/dispatch.h"
#include "app/utilities/breach.h"

namespace sorvel::commands {

// What the utility commands reach outside the process; tests point it at local stand-ins.
struct UtilityCommandEnv {
  BreachEndpoint breach;
};

// False when a name is already taken.
bool register_utility_commands(CommandTable& table, UtilityCommandEnv env = {});

// The parts, for tests that need only one.
bool register_generator_commands(CommandTable& table);
bool register_vault_utility_commands(CommandTable& table, UtilityCommandEnv env = {});

}  // namespace sorvel::commands
