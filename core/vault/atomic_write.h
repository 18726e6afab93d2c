#pragma once
// Private, crash-safe replacement of small files (keys, settings, records): the bytes go to a
// 0600 sibling "<name>.tmp", are synced, and the sibling is renamed over the target, so a
// reader or a crash sees either the whole old file or the whole new one. No lock is taken:
// callers serialise writes of one target. The parent folder must exist and is not synced.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/util/file.h"

namespace sorvel::core {

// Removes whatever file is at `path` (a missing one is fine), creates it exclusively for
// writing and forces its mode to 0600 whatever the umask.
IoResult<UniqueFd> create_private_temp(const std::filesystem::path& path);

// All of `bytes` written to `fd`, across short writes and interruptions.
IoResult<void> write_all(int fd, std::span<const std::uint8_t> bytes);
// `fd`'s data and metadata synced, across interruptions.
IoResult<void> sync_all(int fd);
// `fd`'s data synced (and what metadata reading it back needs), across interruptions.
IoResult<void> sync_data(int fd);

// Replaces `target` with `bytes` as described above; on failure the target is untouched and
// the temporary sibling is removed.
IoResult<void> atomic_write(const std::filesystem::path& target,
                            std::span<const std::uint8_t> bytes);
IoResult<void> atomic_write(const std::filesystem::path& target, std::string_view bytes);

}  // namespace sorvel::core
