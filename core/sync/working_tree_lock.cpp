#include "core/sync/working_tree_lock.h"

namespace sorvel::core {

std::mutex& working_tree_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace sorvel::core
