#pragma once
// Checking and changing the open vault's master password. Both pass the unlock throttle; the
// change re-seals `vault.key` under the new password (the master key itself never changes),
// derives the new group key and refreshes the credential-store copies when biometric unlock
// is not disabled.

#include <functional>

#include "app/vault/credential_store.h"
#include "app/vault/vault_state.h"
#include "core/util/secret.h"
#include "core/vault/vault_error.h"

namespace sorvel {

// "incorrect password" for any failure to open the key file; works while key-locked.
core::VaultResult<void> verify_password(VaultState& vault, core::SecretString password);

// Runs once the old password is proven, before the key file is re-sealed; its failure refuses
// the change, which then leaves everything as it was (the vault's sync brings in what other
// devices pushed under the old key here).
using BeforeReseal = std::function<core::VaultResult<void>()>;

// `store` none: the credential store is not refreshed.
core::VaultResult<void> change_master_password(VaultState& vault, CredentialStore* store,
                                               core::SecretString old_password,
                                               core::SecretString new_password,
                                               const BeforeReseal& before_reseal = {});

}  // namespace sorvel
