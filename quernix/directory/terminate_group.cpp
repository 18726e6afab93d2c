/*
 * Collects begun writers under one mutex and ends them outside it, so keep() can go on while
 * wait() is still ending an earlier batch.
 */
#include "quernix/directory/terminate_group.h"

namespace quernix {

// A destructor cannot return the error, so it is dropped here.
TerminateGroup::~TerminateGroup() { (void)wait(); }

void TerminateGroup::keep(std::unique_ptr<TerminatingWrite> begun) {
  std::lock_guard lock(mutex_);
  begun_.push_back(std::move(begun));
}

IoResult<void> TerminateGroup::wait() {
  std::lock_guard waiting(waiting_);
  std::vector<std::unique_ptr<TerminatingWrite>> begun;
  {
    std::lock_guard lock(mutex_);
    begun.swap(begun_);
  }
  std::optional<IoError> first;
  for (auto& w : begun) {
    if (auto r = w->end_terminate(); !r && !first) first = r.error();
  }
  std::lock_guard lock(mutex_);
  if (first && !failed_) failed_ = std::move(first);
  if (failed_) return std::unexpected(*failed_);
  return {};
}

}  // namespace quernix
