#pragma once
// The hosted-sync commands of the interface: push, force push (with its progress events), pull,
// status, usage, the merge notices and their dismissal, and the verification of a registration
// put on hold; the account link of a new computer, the set-up, the device list and removal, and
// turning hosted sync off. Each runs its engine work on the blocking pool and answers a JSON value or the
// text of its sync error.

#include <memory>

#include "app/commands/dispatch.h"

namespace sorvel {
class CredentialStore;
}

namespace sorvel::commands {

// False when a name is already taken.
// `credentials` serves the account link, which has no vault yet (none: the Secret Service, opened
// when first needed).
bool register_sync_commands(CommandTable& table, std::shared_ptr<CredentialStore> credentials = nullptr);

}  // namespace sorvel::commands
