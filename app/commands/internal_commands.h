#pragma once
// The commands of the vault's device-local records: security alerts and the security scan, the
// password-health history, the usage journal, the device registry, extension preferences,
// secret templates, the import history, automation rules, vault statistics, the share log, and
// the housekeeping after an unlock. All run inline in the dispatcher.

#include "app/commands/dispatch.h"

namespace sorvel::commands {

// False when a name is already taken.
bool register_internal_commands(CommandTable& table);

}  // namespace sorvel::commands
