#pragma once
// The application's one multi-threaded async runtime: an io_context run by a few worker
// threads. Commands, and later the local API and the SSH agent, spawn their tasks on it.
// Include only where tasks are spawned: Asio is heavy.

#include "app/state/awaitable.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>
#include <vector>

namespace sorvel {

class AsyncRuntime {
 public:
  explicit AsyncRuntime(unsigned threads = 0);  // 0: two or the number of cores, whichever is more
  ~AsyncRuntime();                              // stops the workers and joins them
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
