/*
 * Encrypts and decrypts single text values under the vault's master key, noting the activity
 * before asking for the key.
 */
#include "app/vault/block_crypto.h"

#include "core/crypto/aead.h"

namespace sorvel {

core::CryptoResult<std::string> encrypt_block(VaultState& v, const core::SecretString& plaintext) {
  v.touch(v.last_ui_activity);
  auto key = v.master_key();
  if (!key) return std::unexpected(core::CryptoError::encryption("vault is locked"));
  return core::encrypt_string(key->span(), plaintext.view());
}

core::CryptoResult<core::SecretString> decrypt_block(VaultState& v, std::string_view encoded) {
  v.touch(v.last_ui_activity);
  auto key = v.master_key();
  // Opening reports the same "encryption failed" error as sealing does when no key is held.
  if (!key) return std::unexpected(core::CryptoError::encryption("vault is locked"));
  return core::decrypt_string(key->span(), encoded);
}

}  // namespace sorvel
