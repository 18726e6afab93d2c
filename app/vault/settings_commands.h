#pragma once
// The settings screen's commands over the open vault's `config.json`: reading the record
// (without the API tokens and the account credential, which no view shows), storing an edited
// record after merging it with the stored one and checking it against the rules (the first
// broken rule refuses and nothing is written), and resetting the appearance, editor and
// lock-timer settings.

#include <string>

#include "app/vault/vault_state.h"
#include "core/vault/vault_config.h"
#include "core/vault/vault_error.h"

namespace sorvel {

// The record as the interface receives it (every key, in the record's order), as JSON text.
core::VaultResult<std::string> get_vault_config(VaultState& vault);
core::VaultResult<void> set_vault_config(VaultState& vault, const core::VaultConfig& given);
// The rules of a merged record; InvalidConfig with the first broken rule's message.
core::VaultResult<void> check_vault_config(const core::VaultConfig& config);
// {"ok": true, "message": ...} as JSON text.
core::VaultResult<std::string> reset_to_defaults(VaultState& vault);

}  // namespace sorvel
