#pragma once
// Runs one function over a list of arguments and returns the results in argument order: one
// after the other on the calling thread, or in parallel on a pool of named threads. Every index
// of this system searches with the single-thread form; warming with several threads makes a pool
// for one run. Copies of a pool executor share the pool.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/common/log.h"
#include "quernix/common/thread.h"

namespace quernix {

class Executor {
 public:
  static Executor single_thread() { return Executor(nullptr); }
  // Threads named prefix + index from 0; SystemError with the pool's text when one cannot start.
  static Result<Executor> multi_thread(size_t num_threads, const std::string& prefix);

  bool is_single_thread() const { return pool_ == nullptr; }

  // f(arg) -> Result<R> for each argument. Single thread: stops at the first error, later
  // arguments are not evaluated. Pool: every argument is evaluated; the first error to arrive
  // is returned; an exception of a job is raised again here once every job has ended.
  template <class A, class F>
  auto map(F&& f, std::vector<A> args) const
      -> Result<std::vector<typename std::invoke_result_t<F&, A>::value_type>>;

 private:
  explicit Executor(std::shared_ptr<ThreadPool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<ThreadPool> pool_;
};

template <class A, class F>
auto Executor::map(F&& f, std::vector<A> args) const
    -> Result<std::vector<typename std::invoke_result_t<F&, A>::value_type>> {
  using R = typename std::invoke_result_t<F&, A>::value_type;
  std::vector<R> out;
  out.reserve(args.size());
  if (!pool_) {
    for (A& a : args) {
      auto r = f(std::move(a));
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }
  struct Scope {
    std::mutex mutex;
    std::condition_variable done;
    size_t running = 0;
    std::vector<std::optional<R>> slots;
    std::optional<QuernixError> first_error;
    std::exception_ptr failure;
  };
  auto scope = std::make_shared<Scope>();
  scope->slots.resize(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    {
      std::lock_guard lock(scope->mutex);
      ++scope->running;
    }
    const bool sent = pool_->spawn([scope, &f, i, arg = std::move(args[i])]() mutable {
      std::optional<Result<R>> r;
      std::exception_ptr failure;
      try {
        r.emplace(f(std::move(arg)));
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard lock(scope->mutex);
      if (failure && !scope->failure) scope->failure = failure;
      if (r && *r) scope->slots[i].emplace(std::move(**r));
      if (r && !*r && !scope->first_error) scope->first_error = std::move(r->error());
      if (--scope->running == 0) scope->done.notify_all();
    }).has_value();
    if (!sent) {
      log::error("quernix::core::executor",
                 "Failed to send search task. It probably means all search threads have "
                 "panicked. SendError(..)");
      std::lock_guard lock(scope->mutex);
      --scope->running;
    }
  }
  std::unique_lock lock(scope->mutex);
  scope->done.wait(lock, [&] { return scope->running == 0; });
  if (scope->failure) std::rethrow_exception(scope->failure);
  if (scope->first_error) return std::unexpected(std::move(*scope->first_error));
  for (auto& slot : scope->slots) {
    if (!slot) {
      return std::unexpected(QuernixError::with_text(QuernixError::Kind::InternalError,
                                                     "One of the mapped execution failed."));
    }
    out.push_back(std::move(*slot));
  }
  return out;
}

}  // namespace quernix
