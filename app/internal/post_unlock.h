#pragma once
// The housekeeping the interface asks for after every unlock, in this order: the folders of
// archive imports that a crash or a kill left with plain text in them are removed, agent-memory
// pages left in the legacy folder ".agent" move to "ai/memory" (and into the search index), the
// desktop registers itself as the current device, and a statistics snapshot is taken when one
// is due. Nothing but a missing vault fails it: each step drops or logs its own errors.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace sorvel {

struct SearchState;
struct VaultState;

// Where the desktop's name comes from: the environment (COMPUTERNAME, then HOSTNAME) and the
// host name file. Tests replace both.
struct HostNameSource {
  std::function<std::optional<std::string>(const char* variable)> env;  // empty: getenv
  std::filesystem::path hostname_file = "/etc/hostname";
};

// "desktop-" and the lower-case hexadecimal SipHash-1-3 (zero key) of the root's path
// components ("" and "." left out) concatenated, followed by the little-endian 64-bit mix of
// their lengths: the same folder path always gives the same id.
std::string desktop_device_id(const std::filesystem::path& vault_root);
// COMPUTERNAME or HOSTNAME when set and valid UTF-8 (as they stand), else the host name file
// trimmed, else "Desktop".
std::string desktop_name(const HostNameSource& source = {});

// A failure to report for an entry of the legacy folders as the file system would (none: the
// entry is fine). Tests inject one; the housekeeping passes none.
using LegacyEntryFault =
    std::function<std::optional<std::string>(const std::filesystem::path& entry)>;

// Moves the legacy memory pages, indexes the moved ones and emits "pages-changed" when pages
// moved or "ai/memory" was created. A listing error ends the moves; the pages moved before it
// are indexed and announced all the same. Gives the number of pages moved.
std::size_t migrate_legacy_memory(const std::filesystem::path& vault_root, const VaultState& vault,
                                  SearchState& search, const LegacyEntryFault& fault = {});

// The steps on the open vault (the master key is not needed); "Vault not open".
std::expected<void, std::string> post_unlock_init(VaultState& vault, SearchState& search,
                                                  const HostNameSource& host = {});

}  // namespace sorvel
