#pragma once
// Running file or CPU work off the async runtime's threads: on a pool kept for blocking work,
// awaited by the task that hands it over (a command's, the SSH agent's). Asio: include only
// where such work is handed over.

#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/state/runtime.h"

namespace sorvel {

boost::asio::thread_pool& blocking_pool();

// The result of `fn`, or the description of how the task failed to complete.
// The pool's thread keeps no hold on the awaiting task's context once the result is handed
// over (its owner counts the task as outside work until then), so the context may go as soon
// as the awaiting task has its answer.
template <class F>
boost::asio::awaitable<std::expected<std::invoke_result_t<F&>, std::string>> run_blocking(F fn) {
  using Result = std::expected<std::invoke_result_t<F&>, std::string>;
  auto ex = co_await boost::asio::this_coro::executor;
  OutsideTasks& outside =
      boost::asio::use_service<OutsideTasks>(boost::asio::query(ex, boost::asio::execution::context));
  auto initiate = [&fn, &outside](auto handler) {
    outside.started();
    boost::asio::post(blocking_pool(), [f = std::optional<F>(std::move(fn)), &outside,
                                        handler = std::move(handler)]() mutable {
      std::optional<Result> out;
      try {
        out.emplace((*f)());
      } catch (const std::exception& e) {
        std::string what = e.what();
        out.emplace(std::unexpected(what.empty() ? std::string("task failed") : std::move(what)));
      } catch (...) {
        out.emplace(std::unexpected(std::string("task failed")));
      }
      f.reset();
      auto to = boost::asio::get_associated_executor(handler);
      boost::asio::post(to, [h = std::move(handler), r = std::move(*out)]() mutable {
        std::move(h)(std::move(r));
      });
      outside.finished();
    });
  };
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Result)>(
      std::move(initiate), boost::asio::use_awaitable);
}

}  // namespace sorvel
