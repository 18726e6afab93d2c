#pragma once
// How often agents read each memory page: `.zuzovidodod/internal/memory-reads.json`, the object
// {"pages": {<page id>: {"last_read": <RFC 3339 Z>, "read_count": n}}}.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "core/util/time.h"

namespace sorvel {

struct ReadStats {
  core::UtcTime last_read;
  std::uint64_t read_count = 0;
};

using ReadStatsMap = std::map<std::string, ReadStats>;  // by page id

std::filesystem::path memory_reads_path(const std::filesystem::path& vault_root);

// Never fails: a missing, unreadable or malformed file (one entry lacking a key included) is
// the empty map.
ReadStatsMap load_read_stats(const std::filesystem::path& vault_root);

}  // namespace sorvel
