#pragma once
// The device-local record of inbox files that became pages but could not be removed after
// the import, so that the next look at the inbox does not turn them into a second page. It is
// kept in `.zuzovidodod/inbox-imported.json`, which is never committed or synced. A source is
// known by a digest of its file name and bytes keyed with the master key, so the record tells
// nothing of what the files held. Calls are serialised within the process.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel {

// Lowercase hex HMAC-SHA-256 under `key` of the name, a zero byte and the bytes.
std::string imported_source_digest(std::string_view name, std::string_view bytes,
                                   std::span<const std::uint8_t> key);

// A record that cannot be read (missing, damaged) counts as empty.
bool was_imported(const std::filesystem::path& root, std::string_view digest);
// Failures to write the record are logged; the record is then as it was.
void remember_imported(const std::filesystem::path& root, std::string_view digest);
void forget_imported(const std::filesystem::path& root, std::string_view digest);
// Drops every digest not in `present` (sources that are gone no longer need remembering, and
// the same file dropped again later is a new import).
void keep_only_imported(const std::filesystem::path& root, const std::vector<std::string>& present);

}  // namespace sorvel
