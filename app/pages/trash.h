#pragma once
// The vault's device-local trash, ".zuzovidodod/trash": per deleted page the page file's bytes
// unchanged as "<id>.md" and its record as "<id>.json", kept until the retention runs out.

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/pages/page_error.h"
#include "core/util/clock.h"
#include "core/util/time.h"

namespace sorvel {

struct TrashEntry {
  std::string original_path;
  std::string title;
  std::string folder;
  bool encrypted = false;
  core::UtcTime deleted_at;

  // Compact JSON object of the five keys in order.
  std::string serialize() const;
  // An object (any key order, other keys skipped, each key once) or an array of the five values.
  static core::PageResult<TrashEntry> deserialize(std::string_view bytes);
};

struct TrashItem {
  std::string id;
  TrashEntry entry;
  core::UtcTime purge_at;  // deleted_at plus the retention clamped to 7..90 days
  std::string to_json() const;
};

// Days of retention as applied: at least 7, at most 90.
std::uint32_t effective_trash_retention(std::uint32_t days);

core::PageResult<TrashItem> move_to_trash(const std::filesystem::path& root,
                                          std::string_view page_path,
                                          std::uint32_t retention_days,
                                          const core::Clock& clock = core::SystemClock::instance());
// Newest first; unreadable or malformed records are skipped. After a stop request, only the
// records read before it.
core::PageResult<std::vector<TrashItem>> list_trash(const std::filesystem::path& root,
                                                    std::uint32_t retention_days,
                                                    std::stop_token stop = {});
// The id must be ASCII letters, digits and "-"; missing files are no error.
core::PageResult<void> remove_trash_entry(const std::filesystem::path& root, std::string_view id);
// Removes every entry whose purge time has come; logs, never fails. A stop request ends it
// between two entries, each of which is then either whole or gone.
void purge_expired_trash(const std::filesystem::path& root,
                         const core::Clock& clock = core::SystemClock::instance(),
                         std::stop_token stop = {});

std::filesystem::path trash_dir(const std::filesystem::path& root);

}  // namespace sorvel
