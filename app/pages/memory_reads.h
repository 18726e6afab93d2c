#pragma once
// How often agents read each memory page: `.zuzovidodod/internal/memory-reads.json`, the object
// {"pages": {<page id>: {"last_read": <RFC 3339 Z>, "read_count": n}}}.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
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

// The file's counts with the reads this process counted but has not written yet. Never fails:
// a missing, unreadable or malformed file (one entry lacking a key included) is the empty map.
ReadStatsMap load_read_stats(const std::filesystem::path& vault_root);
// One page's entry of load_read_stats, or none.
std::optional<ReadStats> read_stats_of(const std::filesystem::path& vault_root,
                                       const std::string& page_id);

// The whole map, pretty-printed (two spaces), into the owner-only internal folder.
core::IoResult<void> save_read_stats(const std::filesystem::path& vault_root,
                                     const ReadStatsMap& pages);

// Counts one read of the page now and answers its entry after the count. The count is kept in
// memory and written to the file by the vault's one writer thread soon after; a write that
// fails keeps it pending and is tried again, so no count is lost. Never fails.
core::IoResult<ReadStats> record_memory_read(
    const std::filesystem::path& vault_root, const std::string& page_id,
    const core::Clock& clock = core::SystemClock::instance());

// Drops the page's entry, pending counts included; the file is rewritten only when it held one.
core::IoResult<void> forget_memory_read(const std::filesystem::path& vault_root,
                                        const std::string& page_id);

// Writes the counts still pending now (the vault's close); the error of a failed write, the
// counts then staying pending.
core::IoResult<void> flush_memory_reads(const std::filesystem::path& vault_root);

}  // namespace sorvel
