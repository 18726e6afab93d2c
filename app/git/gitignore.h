#pragma once
// The block of a vault's .gitignore that Sorvel manages, between its two marker lines: what
// must never be committed (the device-local internals, the drop folder, temporary files). A
// new vault is made with it and every unlock refreshes it; a restored history gets it too.

#include <filesystem>
#include <string_view>

#include "core/vault/vault_error.h"

namespace sorvel {

// The managed block, from its start marker to its end marker.
std::string_view gitignore_block();

// Writes or refreshes the managed block; writes nothing when the text would not change.
core::VaultResult<void> ensure_gitignore_block(const std::filesystem::path& dir);

}  // namespace sorvel
