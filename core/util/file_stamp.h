#pragma once
// What tells a file apart from the one seen before without reading it: device, inode, size and
// the modification and change times. Every writer of pages and settings replaces a file whole,
// which gives it a new inode, so an unchanged stamp means unchanged bytes.

#include <cstdint>
#include <filesystem>
#include <optional>

struct stat;

namespace sorvel::core {

struct FileStamp {
  std::uint64_t dev = 0, ino = 0, size = 0;
  std::int64_t mtime_ns = 0, ctime_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp in what stat(2) gave.
FileStamp file_stamp_of(const struct ::stat& st);
// The stamp of the file a path names (links followed); none when it cannot be stat'ed, with
// the errno in `err` when given.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path, int* err = nullptr);
// Whether the path still names the file of that stamp with the bytes it had: same device, inode,
// size and modification time (the change time is left out, as a change of mode or links leaves
// the bytes as they were).
bool still_same_file(const std::filesystem::path& path, const FileStamp& read);
// The same of `name` in the open folder `dir_fd` (fstatat, links followed): no path from the
// root is resolved again. With `links`, also the file's count of names (hard links).
std::optional<FileStamp> file_stamp_at(int dir_fd, const char* name, int* err = nullptr,
                                       std::uint64_t* links = nullptr);

}  // namespace sorvel::core
