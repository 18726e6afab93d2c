#pragma once
// Sealing and opening one secret block's body for the editor: the bare encrypted text value
// (no "enc:v1:" prefix) under the master key. Both count as interface activity.

#include <string>
#include <string_view>

#include "app/vault/vault_state.h"
#include "core/crypto/crypto_error.h"
#include "core/util/secret.h"

namespace sorvel {

// Encryption "vault is locked" when no key is held.
core::CryptoResult<std::string> encrypt_block(VaultState& vault, const core::SecretString& plaintext);
core::CryptoResult<core::SecretString> decrypt_block(VaultState& vault, std::string_view encoded);

}  // namespace sorvel
