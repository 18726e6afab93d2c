#include "app/vault/open_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "core/util/log.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOpenLockLog = "sorvel_lib::vault::open_lock";

fs::path open_lock_file(const fs::path& root) { return root / ".zuzovidodod" / "open.lock"; }

// A link put in its place is not followed: the claim is of this file alone. A file that opens
// only for reading (a read-only mount, a mode without write) is claimed through that descriptor.
// Failing, errno says why.
int open_lock_fd(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EROFS || errno == EACCES)) {
    const int first = errno;
    fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // Missing: it could not be made, for the first reason.
    if (fd < 0 && errno == ENOENT) errno = first;
  }
  return fd;
}

// The file systems where flock has no meaning: the vault opens there without the claim.
bool no_flock_here(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS; }

std::string read_pid(int fd) {
  char buf[32];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  std::string text(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char c : text)
    if (c < '0' || c > '9') return {};
  return text;
}

// The holder writes its pid right after taking the lock; a refusal that comes between the two
// waits for it a little.
std::string holder_pid(int fd) {
  std::string pid = read_pid(fd);
  for (int i = 0; pid.empty() && i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid = read_pid(fd);
  }
  return pid.empty() ? "unknown" : pid;
}

}  // namespace

VaultOpenLock::VaultOpenLock(fs::path root, core::UniqueFd fd)
    : root_(std::move(root)), fd_(std::move(fd)) {
  struct stat st {};
  if (fd_.valid() && ::fstat(fd_.get(), &st) == 0) dev_ = st.st_dev, ino_ = st.st_ino;
}

bool VaultOpenLock::is_of(const fs::path& root) const {
  if (!fd_.valid()) return root == root_;
  struct stat st {};
  return ::stat(open_lock_file(root).c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

core::VaultResult<VaultOpenLock> VaultOpenLock::take(const fs::path& root) {
  const fs::path file = open_lock_file(root);
  auto unclaimed = [&](int err) {
    log::warn(kOpenLockLog,
              "[vault] {} cannot be locked against other Sorvel processes ({}); it is opened "
              "without that lock",
              root.string(), std::strerror(err));
    return VaultOpenLock(root, core::UniqueFd());
  };
  auto refused = [&](int err) {
    return std::unexpected(
        core::VaultError::not_lockable(root.string(), file.string(), std::strerror(err)));
  };
  core::UniqueFd fd(open_lock_fd(file));
  if (!fd.valid()) {
    const int err = errno;
    // A read-only vault without the file: no process can write that vault either.
    if (err == EROFS) return unclaimed(err);
    return refused(err);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return refused(errno);
  // A directory opens for reading on a read-only mount; it is no lock file all the same.
  if (S_ISDIR(st.st_mode)) return refused(EISDIR);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK)
      return std::unexpected(core::VaultError::open_elsewhere(root.string(), holder_pid(fd.get())));
    if (no_flock_here(err)) return unclaimed(err);
    return refused(err);
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // A pid that cannot be written (a read-only vault) leaves the claim whole; a refusal then
  // names the pid as unknown.
  const bool written =
      ::ftruncate(fd.get(), 0) == 0 &&
      ::pwrite(fd.get(), pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
  if (!written) log::debug(kOpenLockLog, "[vault] no pid written to {}", file.string());
  return VaultOpenLock(root, std::move(fd));
}

core::VaultResult<void> VaultOpenClaim::hold(const fs::path& root) {
  std::lock_guard guard(mutex_);
  if (lock_ && lock_->is_of(root)) return {};
  auto taken = VaultOpenLock::take(root);
  if (!taken) return std::unexpected(taken.error());
  lock_ = std::move(*taken);
  return {};
}

void VaultOpenClaim::release() {
  std::lock_guard guard(mutex_);
  lock_.reset();
}

}  // namespace sorvel
