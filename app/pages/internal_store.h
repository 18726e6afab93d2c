#pragma once
// The vault's small device-local record stores: one JSON file each in
// `.zuzovidodod/internal` (0700), never committed or synced. A sealed store holds "enc:v1:" and
// the encrypted text value of its compact JSON under the master key (a fresh nonce on every
// write); a plain store holds pretty JSON (core::dump_pretty). Reading never fails: a missing,
// unreadable or undecryptable store reads as absent, and its owner takes its empty value.
//
// Every change of a store goes through `change_internal_store`, or (the security scan, which
// changes two stores as one) holds both locks as it does: it holds the store file's lock (one
// per file in this process: the interface's commands, the rotation-reminder thread and the
// local API write side by side) across the read, the change and the write, and a file that
// exists but cannot be read, opened or parsed as its record is first kept aside under a new
// name, so no change destroys what it held. Other subsystems' files in the folder (access logs,
// approval grants, memory read statistics) use the same functions.

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/crypto/aead.h"
#include "core/util/file.h"
#include "core/util/secret.h"
#include "core/vault/atomic_write.h"

namespace sorvel {

enum class StoreKind { Sealed, Plain };

std::filesystem::path internal_store_path(const std::filesystem::path& vault_root,
                                          std::string_view file_name);

// Creates the folder (and what is missing above it) and restricts it to the owner.
core::IoResult<void> ensure_internal_dir(const std::filesystem::path& vault_root);

// A sealed store's JSON text: a sealed text opened under the key, anything else as it stands;
// none when missing, unreadable, not UTF-8 or not opened.
std::optional<std::string> read_internal_file(const std::filesystem::path& path,
                                              core::ByteView master_key);
// The same for a file's text already read: `text` itself when it is not sealed.
std::optional<std::string> open_internal_text(std::string text, core::ByteView master_key);
// A plain store's text as it stands (never opened); none when missing, unreadable or not UTF-8.
std::optional<std::string> read_plain_internal_file(const std::filesystem::path& path);

// "enc:v1:" and the encrypted text value; the crypto error's text on failure.
core::IoResult<std::string> seal_internal_text(std::string_view json_text,
                                               core::ByteView master_key);

// atomic_write (0600, temporary sibling, rename); "I/O error: {}" on failure, the old file
// left as it was.
core::IoResult<void> write_internal_file(const std::filesystem::path& path, std::string_view bytes);

// The save steps: the folder, then (sealed) the seal of the compact JSON, then the write.
core::IoResult<void> save_sealed_store(const std::filesystem::path& vault_root,
                                       std::string_view file_name, std::string_view compact_json,
                                       core::ByteView master_key);
core::IoResult<void> save_plain_store(const std::filesystem::path& vault_root,
                                      std::string_view file_name, std::string_view pretty_json);

// Whether a store's file is there as a regular file (not a link, a folder or anything else).
bool is_internal_store_file(const std::filesystem::path& path);

// The lock of one store file, for a caller that reads and writes it by the functions above
// itself. Not reentrant: `change_internal_store` takes it too.
std::unique_lock<std::mutex> lock_internal_store(const std::filesystem::path& path);

// The locks of two different stores, taken together whatever the order of the names (no two
// callers can hold one each and wait for the other), for a caller that changes both as one.
struct StorePairLock {
  std::unique_lock<std::mutex> first, second;
};
StorePairLock lock_internal_stores(const std::filesystem::path& first,
                                   const std::filesystem::path& second);

// What this process last put in place of a sealed store through a staged change: the file's
// bytes, and where the elements of the array its JSON text holds lie in that text (offset,
// size). A change that finds the file's bytes equal to `file` knows what its text is without
// reading it as a record again. Touched only under the store's lock; empty when unknown.
struct StoreMemo {
  std::string file;
  std::vector<std::pair<std::size_t, std::size_t>> elements;
  // Files that a change replaced, held open by it so that their blocks are freed when the next
  // change closes them beside its own work, not in the rename that replaced them.
  std::vector<core::UniqueFd> replaced;
};
StoreMemo& internal_store_memo(const std::filesystem::path& path);

// Keeps a store file's content under "<name>.unreadable", or "<name>.unreadable.1", ".2", ...
// when that is taken: an earlier aside is never replaced. The file itself stays in place until
// a save replaces it. Gives the aside's path.
core::IoResult<std::filesystem::path> keep_internal_file_aside(const std::filesystem::path& path);

// What a change makes of a store's current text (none: missing or not readable as a store).
struct StoreEdit {
  std::string json;                 // the whole new record, compact (sealed) or pretty (plain)
  bool current_unparsable = false;  // the current text did not parse as the record
};
using StoreEditFn =
    std::function<core::IoResult<StoreEdit>(const std::optional<std::string>& current)>;

// One change of a store under its lock: read, `edit`, keep the current file aside when it is a
// file that did not read or parse, save. An error of `edit`, of the keep-aside or of the save
// ends the change with the store file as it was. The key is not used for a plain store.
core::IoResult<void> change_internal_store(const std::filesystem::path& vault_root,
                                           std::string_view file_name, StoreKind kind,
                                           core::ByteView master_key, const StoreEditFn& edit);

// The raw append of one element (its compact JSON) to a sealed store that is an array,
// keeping the newest `cap`. When the file is a sealed array whose kept elements are already
// compact, the append is done in a buffer kept with the store: the text is opened where it
// was read, the kept elements moved to the front, the element added, the whole sealed and
// encoded over itself, written once and the buffer wiped, so that an append at a store's cap
// touches no fresh memory. The file written is the one `full_edit` would give. Any other case
// (no file, plain text, a text that does not open or read, an element in another form) is
// `full_edit`'s, as change_internal_store does it.
core::IoResult<void> append_sealed_store_element(const std::filesystem::path& vault_root,
                                                 std::string_view file_name,
                                                 core::ByteView master_key,
                                                 std::string_view element_json, std::size_t cap,
                                                 const StoreEditFn& full_edit);

}  // namespace sorvel
