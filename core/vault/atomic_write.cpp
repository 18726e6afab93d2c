/*
 * Replaces a file by writing a sibling, syncing it and renaming it over the target. The order of
 * create, write, sync, close and rename is what keeps a half-written file from appearing under the
 * target's name. Each step hands its error up, and the outermost call then removes the sibling.
 */
#include "core/vault/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sorvel::core {

IoResult<UniqueFd> create_private_temp(const std::filesystem::path& path) {
  // The old entry has to go first, since O_EXCL below refuses an existing name. A directory can't
  // be unlinked and ends the call here.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(IoError::from_errno(errno));
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::unexpected(IoError::from_errno(errno));
  struct stat st {};
  // The umask can take bits away from the mode given to open; fchmod isn't subject to it.
  if (::fstat(fd.get(), &st) != 0 || ::fchmod(fd.get(), 0600) != 0) {
    int err = errno;
    return std::unexpected(IoError::from_errno(err));
  }
  return fd;
}

IoResult<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // Interrupted before any byte was written, so the same range is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    // Without this, a write that makes no progress would loop forever.
    if (n == 0) return std::unexpected(IoError{0, "failed to write whole buffer"});
    done += static_cast<std::size_t>(n);
  }
  return {};
}

IoResult<void> sync_all(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
  }
  return {};
}

IoResult<void> sync_data(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
  }
  return {};
}

namespace {

IoResult<void> write_and_replace(const std::filesystem::path& tmp,
                                 const std::filesystem::path& target,
                                 std::span<const std::uint8_t> bytes) {
  auto fd = create_private_temp(tmp);
  if (!fd) return std::unexpected(fd.error());
  if (auto r = write_all(fd->get(), bytes); !r) return r;
  // Synced before the rename, or a crash could leave the new name on missing data.
  if (auto r = sync_all(fd->get()); !r) return r;
  // A close error after a successful fsync can still mean lost data on network file systems.
  if (::close(fd->release()) != 0) return std::unexpected(IoError::from_errno(errno));
  if (::rename(tmp.c_str(), target.c_str()) != 0)
    return std::unexpected(IoError::from_errno(errno));
  return {};
}

}  // namespace

IoResult<void> atomic_write(const std::filesystem::path& target,
                            std::span<const std::uint8_t> bytes) {
  std::filesystem::path tmp = target;
  tmp += ".tmp";
  auto r = write_and_replace(tmp, target, bytes);
  // Its result is ignored, so the caller gets the first error.
  if (!r) ::unlink(tmp.c_str());
  return r;
}

IoResult<void> atomic_write(const std::filesystem::path& target, std::string_view bytes) {
  return atomic_write(target,
                      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace sorvel::core
