#pragma once
// Running a command's file or CPU work off the async runtime's workers: on a pool kept for
// blocking work, awaited by the command's task. Include only in command sources (Asio).

#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/state/runtime.h"

namespace sorvel::commands {

boost::asio::thread_pool& blocking_pool();

// The result of `fn`, or the description of how the task failed to complete.
template <class F>
boost::asio::awaitable<std::expected<std::invoke_result_t<F&>, std::string>> run_blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  std::optional<R> out;
  std::string failure;
  // Named, not a temporary of the co_await expression: g++ 12 destroys such temporaries twice.
  auto task = [&fn]() -> boost::asio::awaitable<std::optional<R>> { co_return std::optional<R>(fn()); };
  try {
    out = co_await boost::asio::co_spawn(blocking_pool(), std::move(task), boost::asio::use_awaitable);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!out) co_return std::unexpected(failure.empty() ? std::string("task failed") : failure);
  co_return std::move(*out);
}

}  // namespace sorvel::commands
