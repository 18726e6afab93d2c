/*
 * Wraps an inotify descriptor and keeps the set of live watch descriptors beside it. Adding goes
 * through one check of the result and the limit, and draining removes the watches the kernel has
 * ended.
 */
#include "core/util/dir_watch.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace sorvel::core {

IoResult<DirWatch> DirWatch::open(Limits limits) {
  if (!limits.instance) return std::unexpected(IoError::from_errno(EMFILE));
  UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd.valid()) return std::unexpected(IoError::from_errno(errno));
  return DirWatch(std::move(fd), limits);
}

IoResult<int> DirWatch::added(int wd) {
  if (wd < 0) return std::unexpected(IoError::from_errno(errno));
  // The kernel returns the same descriptor for a folder already watched, so adding it again works
  // even at the limit.
  if (wds_.contains(wd)) return wd;
  if (wds_.size() >= limits_.watches) {
    ::inotify_rm_watch(fd_.get(), wd);
    return std::unexpected(IoError::from_errno(ENOSPC));
  }
  wds_.insert(wd);
  return wd;
}

IoResult<int> DirWatch::add(const std::filesystem::path& dir, std::uint32_t mask) {
  return added(::inotify_add_watch(fd_.get(), dir.c_str(), mask));
}

IoResult<int> DirWatch::add_open(int dir_fd, std::uint32_t mask) {
  // The descriptor's own entry names the open folder itself, whatever its path leads to now.
  const std::string self = "/proc/self/fd/" + std::to_string(dir_fd);
  // The /proc entry is itself a symbolic link, so IN_DONT_FOLLOW would watch the link instead of
  // the folder.
  return added(::inotify_add_watch(fd_.get(), self.c_str(), mask & ~IN_DONT_FOLLOW));
}

void DirWatch::remove(int wd) {
  // An unknown or already ended descriptor makes no kernel call.
  if (wds_.erase(wd) != 0) ::inotify_rm_watch(fd_.get(), wd);
}

DirWatch::Drained DirWatch::drain(const std::function<void(const Event&)>& on_event) {
  // Has room for at least 16 events with the longest name.
  alignas(inotify_event) char buf[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
  bool any = false;
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return any ? Drained::Events : Drained::Quiet;
    if (n <= 0) return Drained::Failed;
    any = true;
    for (const char* at = buf; at < buf + n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + ev->len;
      // Dropped before the callback runs, so watches() no longer counts it there.
      if (ev->mask & IN_IGNORED) wds_.erase(ev->wd);
      // The kernel pads names with zero bytes, hence strnlen. The view points into buf, so a
      // callback must copy a name it keeps.
      on_event(Event{ev->wd, ev->mask, ev->cookie,
                     std::string_view(ev->name, ev->len ? ::strnlen(ev->name, ev->len) : 0)});
    }
  }
}

int DirWatch::wait(std::chrono::milliseconds timeout) const {
  pollfd p{fd_.get(), POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  return ready > 0 ? 1 : ready;
}

}  // namespace sorvel::core
