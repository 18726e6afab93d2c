#pragma once
// The sharing commands of the interface: creating shares (typed or generated access code),
// previewing and opening them, importing what was opened, the e-mail registration with the
// share service, and the server check. The ones that reach the service run on the blocking
// pool; a failure answers the sharing error in its JSON form.

#include "app/commands/dispatch.h"
#include "core/share/share_error.h"

namespace sorvel::commands {

// A variant without text as its name (a JSON string), one with text as {variant: text}.
nlohmann::json share_error_ui_value(const core::ShareError& e);

// False when a name is already taken.
bool register_share_commands(CommandTable& table);

}  // namespace sorvel::commands
