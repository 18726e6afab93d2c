/*
 * Takes stamps through stat calls and compares them. The path version goes through the folder
 * version with AT_FDCWD, so both follow links and report errors alike.
 */
#include "core/util/file_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace sorvel::core {

// Times become one count of nanoseconds: 5 s and 7 ns give 5'000'000'007.
FileStamp file_stamp_of(const struct ::stat& st) {
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size),
                   st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                   st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path, int* err) {
  return file_stamp_at(AT_FDCWD, path.c_str(), err);
}

bool still_same_file(const std::filesystem::path& path, const FileStamp& read) {
  // A file that is gone or cannot be stat'ed has no stamp and counts as changed.
  auto now = file_stamp(path);
  return now && now->dev == read.dev && now->ino == read.ino && now->size == read.size &&
         now->mtime_ns == read.mtime_ns;
}

std::optional<FileStamp> file_stamp_at(int dir_fd, const char* name, int* err,
                                       std::uint64_t* links) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, 0) != 0) {
    // Written only on failure; on success the caller's value stays.
    if (err) *err = errno;
    return std::nullopt;
  }
  if (links) *links = static_cast<std::uint64_t>(st.st_nlink);
  return file_stamp_of(st);
}

}  // namespace sorvel::core
