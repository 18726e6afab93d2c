/*
 * Holds the process-wide working tree lock, built on first use.
 */
#include "core/sync/working_tree_lock.h"

namespace sorvel::core {

std::recursive_mutex& working_tree_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

}  // namespace sorvel::core
