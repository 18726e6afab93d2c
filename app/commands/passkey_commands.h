#pragma once
// The passkey commands of Settings › Passkeys: list_passkeys and delete_passkey.

#include "app/commands/dispatch.h"

namespace sorvel::commands {

// False when a name is taken.
bool register_passkey_commands(CommandTable& table);

}  // namespace sorvel::commands
