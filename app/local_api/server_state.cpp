#include "app/local_api/server_state.h"

#include <atomic>
#include <chrono>

#include "app/local_api/server.h"
#include "app/state/async_notify.h"

namespace sorvel {

struct ShutdownShared {
  std::atomic<bool> value{false};
  std::atomic<bool> sender_alive{true};
  AsyncNotify notify;
};

std::pair<ShutdownSender, ShutdownReceiver> shutdown_channel() {
  auto s = std::make_shared<ShutdownShared>();
  return {ShutdownSender(s), ShutdownReceiver(s)};
}

ShutdownSender& ShutdownSender::operator=(ShutdownSender&& other) noexcept {
  if (this != &other) {
    drop();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

ShutdownSender::~ShutdownSender() { drop(); }

void ShutdownSender::drop() {
  if (!shared_) return;
  shared_->sender_alive.store(false);
  shared_->notify.notify_all();
  shared_.reset();
}

void ShutdownSender::signal_shutdown() const {
  if (!shared_) return;
  shared_->value.store(true);
  shared_->notify.notify_all();
}

bool ShutdownReceiver::fired() const {
  return shared_->value.load() || !shared_->sender_alive.load();
}

boost::asio::awaitable<void> wait_for_shutdown(const ShutdownReceiver& r) {
  while (!r.fired())
    co_await r.shared()->notify.wait_until(std::chrono::steady_clock::time_point::max());
}

void fire_shutdown_locked(std::mutex& lock, const std::optional<ShutdownSender>& sender) {
  std::lock_guard guard(lock);
  if (sender) sender->signal_shutdown();
}

bool LocalApiState::is_running() {
  std::lock_guard lock(running_mutex);
  return running;
}

std::uint16_t LocalApiState::current_port() {
  std::lock_guard lock(port_mutex);
  return port;
}

bool SshAgentState::is_running() {
  std::lock_guard lock(running_mutex);
  return running;
}

}  // namespace sorvel
