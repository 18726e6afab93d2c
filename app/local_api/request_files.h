#pragma once
// The vault settings and the client registry as the bearer layer reads them for every request.
// Both come from disk each time, so a change counts from the next request, but a file is parsed
// again only when its inode, size, modification or change time moved (every writer replaces
// these files whole, which gives them a new inode).

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "app/local_api/clients.h"
#include "core/vault/vault_config.h"

namespace sorvel {

std::shared_ptr<const core::VaultConfig> request_config(const std::filesystem::path& vault_root);
std::expected<std::shared_ptr<const ClientRegistry>, std::string> request_registry(
    const std::filesystem::path& vault_root);

}  // namespace sorvel
