#pragma once
// The block of a vault's .gitignore that Sorvel manages, between its two marker lines: what
// must never be committed (the device-local internals, the drop folder, temporary files, and
// what editors leave beside the file they edit). A new vault is made with it, every unlock and
// serve start refreshes it; a restored history gets it too.

#include <filesystem>
#include <string_view>

#include "core/vault/vault_error.h"

namespace sorvel {

// The managed block, from its start marker to its end marker.
std::string_view gitignore_block();

// Whether a vault-relative path ("/"-separated), or a folder on it, is named as the block's
// lines for editors' swap, backup, lock, autosave and save-in-progress files name it: such a
// file can hold what was typed into a page, so no new version of it is committed even where it
// was tracked before.
bool is_editor_temporary(std::string_view path);

// Writes or refreshes the managed block; writes nothing when the text would not change.
core::VaultResult<void> ensure_gitignore_block(const std::filesystem::path& dir);

}  // namespace sorvel
