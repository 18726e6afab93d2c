#pragma once
// The version-history commands of the interface (the manual commit, logs, a page at a commit,
// a commit's change, restore, reset and the page-history scrub) and the git sync scheduler's
// two (`sync_configure`, `sync_stop`).

#include "app/commands/dispatch.h"

namespace sorvel::commands {

// False when a name is already taken.
bool register_git_commands(CommandTable& table);

}  // namespace sorvel::commands
