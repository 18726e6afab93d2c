#pragma once
// The application's one multi-threaded async runtime: an io_context run by a few worker
// threads. Commands, and later the local API and the SSH agent, spawn their tasks on it.
// Include only where tasks are spawned: Asio is heavy.

#include "app/state/awaitable.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace sorvel {

// Work running on another thread that will still hand its result to an io_context: the
// context's owner waits for it before the context goes, since a task finishing later would
// post into freed memory. `finished` must be the task's last touch of the context.
class OutsideTasks : public boost::asio::execution_context::service {
 public:
  using key_type = OutsideTasks;
  static boost::asio::execution_context::id id;

  explicit OutsideTasks(boost::asio::execution_context& ctx) : service(ctx) {}

  void started();
  void finished();
  // Waits until none is running. Gives up after `limit`, which is logged: a task stuck past it
  // is left to its fate rather than holding the program's exit.
  void wait_idle(std::chrono::milliseconds limit);

 private:
  void shutdown() override {}

  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

class AsyncRuntime {
 public:
  explicit AsyncRuntime(unsigned threads = 0);  // 0: two or the number of cores, whichever is more
  // Stops the workers and joins them, then waits for the outside tasks still to report back.
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  boost::asio::io_context& context() { return io_; }

  // Runs `task` on the runtime without keeping a handle to it.
  template <class Awaitable>
  void spawn(Awaitable&& task) {
    boost::asio::co_spawn(io_, std::forward<Awaitable>(task), boost::asio::detached);
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::jthread> workers_;
};

}  // namespace sorvel
