#pragma once
// The hosted-sync commands of the interface: push, force push (with its progress events), pull,
// status, usage, the merge notices and their dismissal, and the verification of a registration
// put on hold. Each runs its engine work on the blocking pool and answers a JSON value or the
// text of its sync error.

#include "app/commands/dispatch.h"

namespace sorvel::commands {

// False when a name is already taken.
bool register_sync_commands(CommandTable& table);

}  // namespace sorvel::commands
