#pragma once
// The vault settings, the client registry and the standing approval grants as the bearer layer
// reads them for every request. They come from disk each time, so a change counts from the next
// request, but a file is parsed again only when its inode, size, modification or change time
// moved (every writer replaces these files whole, which gives them a new inode).

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/local_api/clients.h"
#include "core/vault/vault_config.h"

namespace sorvel {

struct Grant;  // approval.h

std::shared_ptr<const core::VaultConfig> request_config(const std::filesystem::path& vault_root);
std::expected<std::shared_ptr<const ClientRegistry>, std::string> request_registry(
    const std::filesystem::path& vault_root);
// A missing, unreadable or malformed grants file holds no grant.
std::shared_ptr<const std::vector<Grant>> request_grants(
    const std::filesystem::path& vault_root);

}  // namespace sorvel
