#include "app/state/runtime.h"

#include <algorithm>
#include <string>

#include "core/util/thread.h"

namespace sorvel {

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
}

}  // namespace sorvel
