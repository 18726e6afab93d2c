#pragma once
// How often agents read each memory page: `.zuzovidodod/internal/memory-reads.json`, the object
// {"pages": {<page id>: {"last_read": <RFC 3339 Z>, "read_count": n}}}.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "core/util/clock.h"
#include "core/util/file.h"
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

// The whole map, pretty-printed (two spaces), into the owner-only internal folder.
core::IoResult<void> save_read_stats(const std::filesystem::path& vault_root,
                                     const ReadStatsMap& pages);

// Counts one read of the page now and answers its entry after the count. Reads and deletes of
// one vault are serialised, so no count is lost between two requests.
core::IoResult<ReadStats> record_memory_read(
    const std::filesystem::path& vault_root, const std::string& page_id,
    const core::Clock& clock = core::SystemClock::instance());

// Drops the page's entry; the file is rewritten only when it held one.
core::IoResult<void> forget_memory_read(const std::filesystem::path& vault_root,
                                        const std::string& page_id);

}  // namespace sorvel
