#pragma once
// One inotify instance: watches of folders, read without ever blocking. The events of each
// folder come as the kernel queued them; a queue that overflowed says so by an event of its own,
// and an add the kernel (or the test limit) refuses is an error, never a silent gap.

#include <sys/inotify.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "core/util/file.h"

namespace sorvel::core {

// What a DirWatch may take, below what the kernel allows: lets a test run out of both.
struct DirWatchLimits {
  bool instance = true;  // false: opening fails as with no instance left (EMFILE)
  std::size_t watches = std::numeric_limits<std::size_t>::max();  // beyond: ENOSPC
};

class DirWatch {
 public:
  using Limits = DirWatchLimits;
  struct Event {
    int wd = -1;  // -1 for IN_Q_OVERFLOW
    std::uint32_t mask = 0;
    std::uint32_t cookie = 0;  // pairs an IN_MOVED_FROM with its IN_MOVED_TO
    std::string_view name;     // empty for an event of the watched folder itself
  };
  enum class Drained { Quiet, Events, Failed };

  static IoResult<DirWatch> open(Limits limits = {});
  DirWatch(DirWatch&&) noexcept = default;
  DirWatch& operator=(DirWatch&&) noexcept = default;

  // The watch descriptor of `dir` (the same one again for a folder already watched, its mask
  // replaced unless `mask` holds IN_MASK_ADD).
  IoResult<int> add(const std::filesystem::path& dir, std::uint32_t mask);
  // The same for a folder open as `dir_fd`: no path is resolved again, so what is watched is
  // exactly the folder that was opened.
  IoResult<int> add_open(int dir_fd, std::uint32_t mask);
  void remove(int wd);
  std::size_t watches() const { return wds_.size(); }
  int fd() const { return fd_.get(); }

  // Reads every event queued by now, in order, into `on_event`, until a read finds none.
  // Quiet when there was none at all; Failed (errno kept) when a read failed, after the events
  // read before it were handed on.
  Drained drain(const std::function<void(const Event&)>& on_event);
  // Waits at most `timeout` for an event to be queued: 1 when one is, 0 when none came in
  // time, -1 (errno kept) when the wait failed.
  int wait(std::chrono::milliseconds timeout) const;

 private:
  DirWatch(UniqueFd fd, Limits limits) : fd_(std::move(fd)), limits_(limits) {}
  IoResult<int> added(int wd);

  UniqueFd fd_;
  Limits limits_;
  std::unordered_set<int> wds_;  // live watches: IN_IGNORED or remove() ends one
};

}  // namespace sorvel::core
