#pragma once
// Biometric unlock. No biometric check exists on this platform, so the commands answer
// accordingly: none is available, enrolling, unlocking and verifying always fail (the last two
// counting a failed unlock attempt like a wrong password), and what earlier versions may have
// left in the credential store can be reported and removed. The key copies live under
// "master-key.<vault id>" and "group-key.<vault id>"; entries of the older unscoped names
// are moved to the vault's names when their check value proves they belong to it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/vault/credential_store.h"
#include "app/vault/vault_state.h"
#include "core/crypto/aead.h"

namespace sorvel {

struct BiometricError {
  enum class Kind { NotAvailable, AuthFailed, Keychain, Throttled, InvalidMode };
  Kind kind;
  std::string detail;
  std::uint64_t seconds = 0;
  std::string message() const;
  static BiometricError not_available() { return {Kind::NotAvailable, {}}; }
  static BiometricError auth_failed(std::string d) { return {Kind::AuthFailed, std::move(d)}; }
  static BiometricError keychain(std::string d) { return {Kind::Keychain, std::move(d)}; }
};
template <class T>
using BiometricResult = std::expected<T, BiometricError>;

// The entries, also used by password change.
BiometricResult<bool> read_master_key_entry(CredentialStore& store, std::string_view vault_id);
BiometricResult<void> store_master_key_entry(CredentialStore& store, std::string_view vault_id,
                                             core::ByteView key);
BiometricResult<void> store_group_key_entry(CredentialStore& store, std::string_view vault_id,
                                            core::ByteView key);
// An entry that is not there counts as deleted.
BiometricResult<void> delete_master_key_entry(CredentialStore& store, std::string_view vault_id);
BiometricResult<void> delete_group_key_entry(CredentialStore& store, std::string_view vault_id);

struct BiometricIdentity {
  std::string vault_id;
  std::optional<std::string> master_key_verify;
};
// The vault's id (made and stored when missing) and check value; moves legacy entries.
BiometricIdentity biometric_vault_identity(CredentialStore& store, const std::filesystem::path& dir);

bool biometric_available();
BiometricResult<bool> biometric_enrolled(CredentialStore& store, std::string_view vault_dir);
BiometricResult<void> biometric_enroll(VaultState& vault, CredentialStore& store,
                                       const std::optional<std::string>& mode);
BiometricResult<void> biometric_unlock(VaultState& vault, std::string_view vault_dir);
BiometricResult<void> biometric_verify(VaultState& vault);
BiometricResult<void> biometric_disable(VaultState& vault, CredentialStore& store);
BiometricResult<std::string> biometric_status(VaultState& vault);

}  // namespace sorvel
