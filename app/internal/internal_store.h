#pragma once
// The vault's small device-local record stores: one JSON file each in
// `.zuzovidodod/internal` (0700), never committed or synced. A sealed store holds
// "enc:v1:" and the encrypted text value of its compact JSON under the master key (a fresh nonce
// on every write); a plain store holds pretty JSON. Reading never fails: a missing, unreadable
// or undecryptable store reads as absent, and its owner takes its empty value.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/aead.h"
#include "core/vault/atomic_write.h"

namespace sorvel {

std::filesystem::path internal_store_path(const std::filesystem::path& vault_root,
                                          std::string_view file_name);

// Creates the folder (and what is missing above it) and restricts it to the owner.
core::IoResult<void> ensure_internal_dir(const std::filesystem::path& vault_root);

// The store's JSON text: a sealed text opened under the key, anything else as it stands;
// none when missing, unreadable, not UTF-8 or not opened.
std::optional<std::string> read_internal_file(const std::filesystem::path& path,
                                              core::ByteView master_key);

// "enc:v1:" and the encrypted text value; the crypto error's text on failure.
core::IoResult<std::string> seal_internal_text(std::string_view json_text,
                                               core::ByteView master_key);

// atomic_write; "I/O error: {}" on failure. A store file that exists but cannot be read under
// this key is first kept aside as "<name>.unreadable", so no change destroys what it held.
core::IoResult<void> write_internal_file(const std::filesystem::path& path, std::string_view bytes,
                                         core::ByteView master_key);

}  // namespace sorvel
