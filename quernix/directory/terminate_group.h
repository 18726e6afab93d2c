#pragma once
// Files terminated together. A writer handed to the group (WritePtr::terminate_in) begins its
// terminate when terminated and is kept here; wait() ends every kept one, so the data syncs of a
// segment's files overlap instead of following one another. A file of the group is complete only
// once wait() returned without error; a group dropped unwaited still waits for what it began.
// A failed end stays the group's outcome: a later wait() gives the same error, so a group
// waited for a second time never passes for synced after a failure.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "quernix/directory/directory.h"

namespace quernix {

class TerminateGroup {
 public:
  TerminateGroup() = default;
  TerminateGroup(const TerminateGroup&) = delete;
  TerminateGroup& operator=(const TerminateGroup&) = delete;
  ~TerminateGroup();

  // A writer whose terminate began; any thread.
  void keep(std::unique_ptr<TerminatingWrite> begun);
  // Ends the terminate of every writer kept so far; the first error (of this or an earlier
  // wait) is returned, every one is ended all the same.
  IoResult<void> wait();

 private:
  std::mutex waiting_;  // held through a wait: a second waiter returns only once the ends are done
  std::mutex mutex_;
  std::vector<std::unique_ptr<TerminatingWrite>> begun_;
  std::optional<IoError> failed_;
};

}  // namespace quernix
