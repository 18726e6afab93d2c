#pragma once
// Data syncs of files that are started now and waited for later. The kernel's own workers run
// them (Linux asynchronous I/O), so the syncs of several files overlap without a thread of this
// process; where that is not to be had (no context left, a file system without it, a child of
// fork before its first sync), the sync runs to its end when started. Either way wait() returns
// only once the file's data is on disk, as fdatasync does.

#include <memory>

#include "quernix/common/error.h"

namespace quernix {

class PendingDataSync {
 public:
  // Starts fdatasync(fd). fd must stay open until wait() returns.
  static IoResult<PendingDataSync> start(int fd);
  PendingDataSync(PendingDataSync&&) noexcept;
  PendingDataSync& operator=(PendingDataSync&&) noexcept;
  PendingDataSync(const PendingDataSync&) = delete;
  PendingDataSync& operator=(const PendingDataSync&) = delete;
  // Waits for a sync never waited for: the kernel writes its outcome into this object.
  ~PendingDataSync();

  // The outcome of the sync; once.
  IoResult<void> wait();

  struct Request;  // a submitted request, at a fixed address until it completes

 private:
  explicit PendingDataSync(std::unique_ptr<Request> r);
  std::unique_ptr<Request> request_;  // none: done at start (or waited for)
};

}  // namespace quernix
