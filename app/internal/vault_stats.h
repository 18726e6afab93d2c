#pragma once
// The vault statistics history: the plain store `vault-stats.json`, one object whose
// `snapshots` are the newest 365 counts of the vault (pages, secret blocks, folders, pages per
// folder value, uses per tag), oldest first. The housekeeping after an unlock takes one at most
// once in 20 hours; the interface may store its own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/util/clock.h"
#include "core/vault/atomic_write.h"

namespace sorvel::core {
struct RecordSchema;
}

namespace sorvel {

inline constexpr std::string_view kVaultStatsFile = "vault-stats.json";
inline constexpr std::size_t kMaxStatsSnapshots = 365;

struct FolderCount {
  std::string folder;
  std::uint32_t count = 0;
  static const core::RecordSchema& record_schema();
  friend bool operator==(const FolderCount&, const FolderCount&) = default;
};

struct TagCount {
  std::string tag;
  std::uint32_t count = 0;
  static const core::RecordSchema& record_schema();
  friend bool operator==(const TagCount&, const TagCount&) = default;
};

struct StatsSnapshot {
  std::string timestamp;
  std::uint32_t total_pages = 0;
  std::uint32_t total_secrets = 0;
  std::uint32_t total_folders = 0;
  std::vector<FolderCount> folder_counts;
  std::vector<TagCount> tag_counts;
  std::optional<float> avg_password_strength;  // always absent in a snapshot the program takes

  // Six keys required; `avg_password_strength` any number, null or absent.
  static const core::RecordSchema& record_schema();
  friend bool operator==(const StatsSnapshot&, const StatsSnapshot&) = default;
};

// Oldest first; empty when the file is missing, unreadable or does not parse.
std::vector<StatsSnapshot> load_vault_stats(const std::filesystem::path& vault_root);
// Appends the snapshot as given, keeping the newest 365.
core::IoResult<void> append_stats_snapshot(const std::filesystem::path& vault_root,
                                           const StatsSnapshot& snapshot);

// The vault counted now.
StatsSnapshot count_vault(const std::filesystem::path& vault_root, const core::Clock& clock);
// Counts the vault and appends the snapshot when one is due: none stored yet, a last timestamp
// that is no RFC 3339 time, or more than 20 hours since it (a time in the future is not due).
// Every failure is dropped.
void take_stats_snapshot(const std::filesystem::path& vault_root,
                         const core::Clock& clock = core::SystemClock::instance());

}  // namespace sorvel
