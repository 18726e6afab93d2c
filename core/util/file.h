#pragma once
// Plain file access shared by every format: the operating-system I/O error, an owned file
// descriptor, and reading a whole file. Everything read here may come from outside the process
// (pages other programs wrote, records from other devices), so only regular files are read.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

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

inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";
inline constexpr const char* kNotRegularFile = "not a regular file";

// Reads a whole regular file (symbolic links followed). The open never blocks: a FIFO, a
// device or a directory is refused with EINVAL and "not a regular file" (EISDIR for a
// directory) instead of stalling or reading forever.
IoResult<std::string> read_whole_file(const std::filesystem::path& path);

// read_whole_file of a descriptor the caller opened its own way (for example without
// following links): the same checks of what it refers to, then everything from its offset.
// A file larger than `max_bytes` (by its size, or by what it yields while read) fails with
// EFBIG before its bytes are kept.
IoResult<std::string> read_open_file(int fd, std::uint64_t max_bytes = UINT64_MAX);

// read_whole_file for text: bytes that are not valid UTF-8 fail with EILSEQ and
// "stream did not contain valid UTF-8".
IoResult<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace sorvel::core
