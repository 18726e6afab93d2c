/*
 * Starts the named thread pool behind a parallel executor, turns a start failure into a
 * SystemError and moves the pool into shared ownership.
 */
#include "quernix/index/executor.h"

namespace quernix {

Result<Executor> Executor::multi_thread(size_t num_threads, const std::string& prefix) {
  auto pool = ThreadPool::create(
      num_threads, [&prefix](size_t i) { return prefix + std::to_string(i); });
  if (!pool) {
    return std::unexpected(QuernixError::with_text(QuernixError::Kind::SystemError, pool.error()));
  }
  return Executor(std::shared_ptr<ThreadPool>(std::move(*pool)));
}

}  // namespace quernix
