/*
 * Reads whole regular files into memory and owns descriptors. The calls build on each other: the
 * UTF-8 reader checks what the path reader returns, and that one opens the path and hands the
 * descriptor to read_open_file, which does the checks and the reading. A failure comes back as an
 * IoError with an errno value.
 */
#include "core/util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/util/utf8.h"

namespace sorvel::core {

IoError IoError::from_errno(int err) { return IoError{err, std::strerror(err)}; }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

IoResult<std::string> read_whole_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; for a regular file it
  // changes nothing.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return std::unexpected(IoError::from_errno(errno));
  return read_open_file(fd.get());
}

IoResult<std::string> read_open_file(int fd, std::uint64_t max_bytes) {
  struct stat st {};
  // Asks the open descriptor, not the path, so the file checked is the file read even if the path
  // is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_errno(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError{EINVAL, kNotRegularFile});
  auto too_large = [&] {
    return std::unexpected(
        IoError{EFBIG, "file is larger than " + std::to_string(max_bytes) + " bytes"});
  };
  // Only a first check and a hint for the reserve: a file can grow while it is read, so the loop
  // counts again.
  const auto size = static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0);
  if (size > max_bytes) return too_large();
  std::string out;
  if (size > 0) out.reserve(static_cast<std::size_t>(size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::uint64_t>(n) > max_bytes) return too_large();
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

IoResult<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (text && !is_valid_utf8(*text)) return std::unexpected(IoError{EILSEQ, kNotUtf8});
  return text;
}

}  // namespace sorvel::core
