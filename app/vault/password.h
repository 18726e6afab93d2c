#pragma once
// Checking and changing the open vault's master password. Both pass the unlock throttle; the
// change re-seals `vault.key` under the new password (the master key itself never changes),
// derives the new group key and refreshes the credential-store copies when biometric unlock
// is not disabled.

#include "app/vault/credential_store.h"
#include "app/vault/vault_state.h"
#include "core/util/secret.h"
#include "core/vault/vault_error.h"

namespace sorvel {

// "incorrect password" for any failure to open the key file; works while key-locked.
core::VaultResult<void> verify_password(VaultState& vault, core::SecretString password);

// `store` none: the credential store is not refreshed.
core::VaultResult<void> change_master_password(VaultState& vault, CredentialStore* store,
                                               core::SecretString old_password,
                                               core::SecretString new_password);

}  // namespace sorvel
