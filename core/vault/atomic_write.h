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

namespace sorvel::core {

// An operating-system I/O failure: errno (0 for failures of our own, such as a short write)
// and its text.
struct IoError {
  int code = 0;
  std::string message;

  static IoError from_errno(int err);
};

template <class T>
using IoResult = std::expected<T, IoError>;

// An owned file descriptor, closed when released.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

// Removes whatever file is at `path` (a missing one is fine), creates it exclusively for
// writing and forces its mode to 0600 whatever the umask.
IoResult<UniqueFd> create_private_temp(const std::filesystem::path& path);

// Replaces `target` with `bytes` as described above; on failure the target is untouched and
// the temporary sibling is removed.
IoResult<void> atomic_write(const std::filesystem::path& target,
                            std::span<const std::uint8_t> bytes);
IoResult<void> atomic_write(const std::filesystem::path& target, std::string_view bytes);

// Reads a whole file (a helper for the formats that are written with atomic_write).
IoResult<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace sorvel::core
