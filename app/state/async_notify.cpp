#include "app/state/async_notify.h"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace sorvel {
namespace asio = boost::asio;

struct AsyncNotify::Waiter {
  explicit Waiter(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  bool notified = false;  // guarded by the notify's mutex
};

namespace {

void wake(const std::shared_ptr<void>& keep, asio::steady_timer& timer) {
  // On the waiter's strand, so the cancel never runs beside the waiter's own use of the timer.
  asio::post(timer.get_executor(), [keep, &timer] { timer.cancel(); });
}

}  // namespace

asio::awaitable<bool> AsyncNotify::wait_until(std::chrono::steady_clock::time_point deadline) {
  auto w = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  {
    std::lock_guard lock(mutex_);
    if (kept_) {
      kept_ = false;
      co_return true;
    }
    w->timer.expires_at(deadline);
    waiters_.push_back(w);
  }
  boost::system::error_code ec;
  co_await w->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  std::lock_guard lock(mutex_);
  if (!w->notified) std::erase(waiters_, w);
  co_return w->notified;
}

void AsyncNotify::notify_one() {
  std::shared_ptr<Waiter> w;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      kept_ = true;
      return;
    }
    w = std::move(waiters_.front());
    waiters_.pop_front();
    w->notified = true;
  }
  wake(w, w->timer);
}

void AsyncNotify::notify_all() {
  std::deque<std::shared_ptr<Waiter>> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(waiters_);
    for (auto& w : all) w->notified = true;
    kept_ = true;
  }
  for (auto& w : all) wake(w, w->timer);
}

}  // namespace sorvel
