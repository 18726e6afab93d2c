#pragma once
// The settings screen's commands over the open vault's `config.json`: reading the record
// (without the API tokens and the account credential, which no view shows), storing an edited
// record after merging it with the stored one and checking it against the rules (the first
// broken rule refuses and nothing is written), and resetting the appearance, editor and
// lock-timer settings. The account credential is written by a sign-in and never read back.

#include <string>

#include "app/vault/vault_state.h"
#include "core/vault/vault_config.h"
#include "core/vault/vault_error.h"

namespace sorvel {

// The record as the interface receives it (every key, in the record's order, then
// `account_signed_in`: whether an account credential is stored), as JSON text.
core::VaultResult<std::string> get_vault_config(VaultState& vault);
// A given `account_credential` replaces the stored one (an empty one removes it); none keeps it.
core::VaultResult<void> set_vault_config(VaultState& vault, const core::VaultConfig& given);
// The rules of a merged record; InvalidConfig with the first broken rule's message.
core::VaultResult<void> check_vault_config(const core::VaultConfig& config);
// {"ok": true, "message": ...} as JSON text.
core::VaultResult<std::string> reset_to_defaults(VaultState& vault);

}  // namespace sorvel
