#pragma once
// The share log: the sealed store `share-log.json`, one JSON array of the shares a caller
// reports, oldest first, the newest 1000 kept by an append. A record only: creating, opening or
// revoking a share writes nothing here; the marks set a flag on every entry of a share id.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/aead.h"
#include "core/vault/atomic_write.h"

namespace sorvel::core {
struct RecordSchema;
}

namespace sorvel {

struct VaultState;

inline constexpr std::string_view kShareLogFile = "share-log.json";
inline constexpr std::size_t kMaxShareLogEntries = 1000;

struct ShareLogEntry {
  std::string timestamp;
  std::string item_title;
  std::string page_path;
  std::string share_type;
  std::string recipient;
  std::optional<std::string> expires_at;
  bool accessed = false;
  bool revoked = false;
  std::optional<std::string> share_id;

  // Every key required but `expires_at` and `share_id` (absent or null).
  static const core::RecordSchema& record_schema();
  friend bool operator==(const ShareLogEntry&, const ShareLogEntry&) = default;
};

// In stored order; empty when the store is missing, unreadable or not a list of entries.
std::vector<ShareLogEntry> load_share_log(const std::filesystem::path& vault_root,
                                          core::ByteView master_key);
// Appends the entry (elements that are no entries kept as read), keeping the newest 1000:
// "Vault not open", "Vault locked" or the save's error text.
std::expected<void, std::string> append_share_log_entry(const VaultState& state,
                                                        const ShareLogEntry& entry);

enum class ShareMark { Accessed, Revoked };
// Sets the flag on every entry whose `share_id` is this id; the log is rewritten in any case.
core::IoResult<void> mark_share(const std::filesystem::path& vault_root, core::ByteView master_key,
                                std::string_view share_id, ShareMark mark);

}  // namespace sorvel
