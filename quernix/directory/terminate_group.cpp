#include "quernix/directory/terminate_group.h"

#include <optional>

namespace quernix {

TerminateGroup::~TerminateGroup() { (void)wait(); }

void TerminateGroup::keep(std::unique_ptr<TerminatingWrite> begun) {
  std::lock_guard lock(mutex_);
  begun_.push_back(std::move(begun));
}

IoResult<void> TerminateGroup::wait() {
  std::vector<std::unique_ptr<TerminatingWrite>> begun;
  {
    std::lock_guard lock(mutex_);
    begun.swap(begun_);
  }
  std::optional<IoError> first;
  for (auto& w : begun) {
    if (auto r = w->end_terminate(); !r && !first) first = r.error();
  }
  if (first) return std::unexpected(std::move(*first));
  return {};
}

}  // namespace quernix
