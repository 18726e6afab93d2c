/*
 * Turns the vault state into the root path and master key that a sealed store needs, or an error
 * text.
 */
#include "app/internal/store_access.h"

#include <utility>

#include "app/vault/vault_state.h"

namespace sorvel {

std::expected<std::filesystem::path, std::string> internal_vault_root(const VaultState& state) {
  auto root = state.vault_path();
  if (!root) return std::unexpected(std::string("Vault not open"));
  return std::move(*root);
}

std::expected<SealedStoreAccess, std::string> sealed_store_access(const VaultState& state) {
  auto root = internal_vault_root(state);
  // Checked before the key, so with both lacking the answer is "Vault not open".
  if (!root) return std::unexpected(std::move(root.error()));
  auto key = state.master_key();
  if (!key) return std::unexpected(std::string("Vault locked"));
  return SealedStoreAccess{std::move(*root), std::move(*key)};
}

}  // namespace sorvel
