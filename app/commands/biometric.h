#pragma once
// The seven biometric commands. No biometric check exists on this platform: see
// app/vault/biometric.h for what each answers.

#include <memory>

#include "app/commands/dispatch.h"
#include "app/vault/credential_store.h"

namespace sorvel::commands {

// `credentials` none: the Secret Service, when first needed. False when a name is taken.
bool register_biometric_commands(CommandTable& table,
                                 std::shared_ptr<CredentialStore> credentials = nullptr);

}  // namespace sorvel::commands
