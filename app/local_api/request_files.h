#pragma once
// The vault settings, the client registry, the standing approval grants and the sync position
// as the bearer layer and the status route read them for every request. A change counts from
// the next request, yet a file is parsed again only when its inode, size, modification or change
// time moved (every writer replaces these files whole, which gives them a new inode), and while
// the kernel reports no change in their folders they are not even looked at.

#include <expected>
#include <filesystem>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/local_api/clients.h"
#include "core/vault/vault_config.h"

namespace sorvel {

struct Grant;  // approval.h

// Said by a connection's loop each time it has read a request's head: from then on the folders
// are asked once for every request running on that thread, not once for each file read.
// Elsewhere they are asked at every read.
void note_request_received();

std::shared_ptr<const core::VaultConfig> request_config(const std::filesystem::path& vault_root);
std::expected<std::shared_ptr<const ClientRegistry>, std::string> request_registry(
    const std::filesystem::path& vault_root);
// The `last_synced_version` of the vault's hosted-sync state; none when there is no state or it
// cannot be read.
std::optional<std::uint64_t> request_synced_version(const std::filesystem::path& vault_root);
// A missing, unreadable or malformed grants file holds no grant.
std::shared_ptr<const std::vector<Grant>> request_grants(
    const std::filesystem::path& vault_root);

}  // namespace sorvel
