#include "app/state/runtime.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "core/util/log.h"
#include "core/util/thread.h"

namespace sorvel {

boost::asio::execution_context::id OutsideTasks::id;

void OutsideTasks::started() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void OutsideTasks::finished() {
  std::lock_guard lock(mutex_);
  if (--running_ == 0) idle_.notify_all();
}

void OutsideTasks::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!idle_.wait_for(lock, limit, [&] { return running_ == 0; }))
    log::warn("sorvel_lib::state::runtime",
              "[runtime] {} blocking task(s) still running as the runtime stops", running_);
}

AsyncRuntime::AsyncRuntime(unsigned threads) : guard_(boost::asio::make_work_guard(io_)) {
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < threads; ++i) {
    workers_.emplace_back([this, i] {
      core::set_thread_name("async-worker-" + std::to_string(i));
      io_.run();
    });
  }
}

AsyncRuntime::~AsyncRuntime() {
  guard_.reset();
  io_.stop();
  workers_.clear();
  if (boost::asio::has_service<OutsideTasks>(io_))
    boost::asio::use_service<OutsideTasks>(io_).wait_idle(std::chrono::seconds(30));
}

}  // namespace sorvel
