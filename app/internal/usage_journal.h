#pragma once
// The credential usage journal: the sealed store `usage-journal.json`, one JSON array of the
// uses the interface reports, in the order logged, the newest 5000 kept by an append. From it:
// the most recently used credentials and the stale ones. A credential is its page path and
// label joined by ":".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/aead.h"
#include "core/util/time.h"

namespace sorvel::core {
struct RecordSchema;
}

namespace sorvel {

struct VaultState;

inline constexpr std::string_view kUsageJournalFile = "usage-journal.json";
inline constexpr std::size_t kMaxUsageEntries = 5000;

struct UsageEntry {
  std::string timestamp;  // as the interface gave it
  std::string page_path;
  std::string label;
  std::string action;
  std::string source;
  std::optional<std::string> domain;
  std::optional<std::string> device_id;

  // The five texts required; `domain` and `device_id` absent or null.
  static const core::RecordSchema& record_schema();
  friend bool operator==(const UsageEntry&, const UsageEntry&) = default;
};

// In stored order; empty when the store is missing, unreadable or not a list of entries (one bad
// entry empties the whole list).
std::vector<UsageEntry> load_usage_journal(const std::filesystem::path& vault_root,
                                           core::ByteView master_key);

// Appends the entry as given (elements of the file that are no entries kept as read), keeping
// the newest 5000: "Vault not open", "Vault locked" or the save's error text.
std::expected<void, std::string> append_usage_entry(const VaultState& state,
                                                    const UsageEntry& entry);

// Newest first, one entry per credential (its newest), at most `limit`.
std::vector<UsageEntry> recently_used(const std::vector<UsageEntry>& journal, std::uint64_t limit);

struct StaleCredential {
  std::string page_path;
  std::string label;
  std::string last_used;  // the timestamp of the credential's last entry, as logged
};
// The credentials whose last entry's time lies strictly before now − days × 86400 s (a
// negative `days` puts the cut-off in the future; a cut-off beyond the representable instants
// is clamped to the earliest or latest). A last entry whose time does not parse is never stale.
// In the order the credentials first appear.
std::vector<StaleCredential> stale_credentials(const std::vector<UsageEntry>& journal,
                                               std::int64_t days, core::UtcTime now);

}  // namespace sorvel
