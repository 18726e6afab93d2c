#pragma once
// The hosted-sync state of a vault, `.zuzovidodod/sync.json`: the backend, the sync group and
// device, the position last synced to, and the notices of page versions lost in merges. The
// file is device-local (never committed) and always written whole, through atomic_write.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/sync/sync_error.h"

namespace sorvel::core {

struct RecordSchema;

inline constexpr std::size_t kMaxMergeNotices = 100;

struct MergeNotice {
  std::uint64_t id = 0;
  std::string at;  // RFC 3339, UTC written as "+00:00"
  std::uint64_t version = 0;
  std::string path;
  std::string title;
  bool mine_lost = false;
  std::string kept_updated_at;
  std::string lost_updated_at;
  bool dismissed = false;

  static const RecordSchema& record_schema();
  friend bool operator==(const MergeNotice&, const MergeNotice&) = default;
};

struct SyncStateV2 {
  std::uint32_t sync_version = 2;
  std::string backend;
  std::string group_id;
  std::string device_id;
  std::optional<std::string> last_synced_commit;
  std::uint64_t last_synced_version = 0;
  std::string server_url;
  // Backend-specific data as compact JSON text, keys in the order they were read or given.
  std::optional<std::string> extra;
  std::vector<MergeNotice> merge_notices;
  std::optional<std::string> restore_key_published;
  std::optional<std::string> vault_id;

  static const RecordSchema& record_schema();
  friend bool operator==(const SyncStateV2&, const SyncStateV2&) = default;
};

std::filesystem::path sync_state_path(const std::filesystem::path& vault_root);

// The record from its text (an object, or an array of the values in written order); the
// failure is the reader's text.
std::expected<SyncStateV2, std::string> parse_sync_state(std::string_view text);
// Indented by two spaces, keys in the fixed order, optional keys left out as the format says,
// no newline after the closing brace.
std::string serialize_sync_state(const SyncStateV2& state);

// The notices as a compact JSON array, each with its nine keys in order.
std::string merge_notices_json(const std::vector<MergeNotice>& notices);

// None when the file's metadata cannot be read (no file); Io for a file that cannot be read as
// UTF-8; Json for one that holds no valid record.
SyncResult<std::optional<SyncStateV2>> load_sync_state_v2(const std::filesystem::path& vault_root);
// Creates `.zuzovidodod` when missing (Io on failure); a failed write is Other "I/O error: {}".
SyncResult<void> write_sync_state(const std::filesystem::path& vault_root, const SyncStateV2& state);

// While more than 100 notices remain, removes the first dismissed one, or the first of all when
// none is dismissed.
void cap_merge_notices(std::vector<MergeNotice>& notices);

}  // namespace sorvel::core
