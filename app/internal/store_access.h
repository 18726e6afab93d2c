#pragma once
// How the internal records' commands reach the open vault's stores (app/pages/internal_store.h):
// its root, and with a sealed store a copy of its master key.

#include <expected>
#include <filesystem>
#include <string>

#include "core/util/secret.h"

namespace sorvel {

struct VaultState;

// The root of the open vault (a copy taken under the root lock), or "Vault not open".
std::expected<std::filesystem::path, std::string> internal_vault_root(const VaultState& state);

// What the commands of a sealed store work with: the root and a copy of the master key, zeroed
// when released. "Vault not open" without a root, then "Vault locked" without a key.
struct SealedStoreAccess {
  std::filesystem::path root;
  core::SecretBytes key;
};
std::expected<SealedStoreAccess, std::string> sealed_store_access(const VaultState& state);

}  // namespace sorvel
