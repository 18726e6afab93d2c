#pragma once

// A bounded multi-producer, multi-consumer channel. Senders block while it is full; receivers
// block while it is empty and still get every buffered message after the last sender is gone,
// and only then see it closed. A send fails once no receiver is left. Handles are copyable;
// the channel closes from either side when the last handle of that side is released.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quernix {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<T> queue;
  std::size_t capacity;
  std::size_t senders = 0;
  std::size_t receivers = 0;
  explicit ChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
};
}  // namespace detail

template <class T>
class ChannelSender {
 public:
  ChannelSender() = default;
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {
    attach();
  }
  ChannelSender(const ChannelSender& o) : state_(o.state_) { attach(); }
  ChannelSender(ChannelSender&& o) noexcept : state_(std::move(o.state_)) {}
  ChannelSender& operator=(ChannelSender o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~ChannelSender() { reset(); }

  // Blocks while the channel is full. Hands the message back when no receiver is left.
  std::optional<T> send(T message) {
    if (!state_) return message;
    std::unique_lock lock(state_->mutex);
    state_->not_full.wait(lock, [&] {
      return state_->receivers == 0 || state_->queue.size() < state_->capacity;
    });
    if (state_->receivers == 0) return message;
    state_->queue.push_back(std::move(message));
    lock.unlock();
    state_->not_empty.notify_one();
    return std::nullopt;
  }

  // Messages sent and not yet received.
  std::size_t queued() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }

  void reset() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->not_empty.notify_all();
    state_.reset();
  }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver() = default;
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {
    attach();
  }
  ChannelReceiver(const ChannelReceiver& o) : state_(o.state_) { attach(); }
  ChannelReceiver(ChannelReceiver&& o) noexcept : state_(std::move(o.state_)) {}
  ChannelReceiver& operator=(ChannelReceiver o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~ChannelReceiver() { reset(); }

  // Blocks until a message arrives; nothing once the channel is closed and drained.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->not_empty.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (state_->queue.empty()) return std::nullopt;
    T message = std::move(state_->queue.front());
    state_->queue.pop_front();
    lock.unlock();
    state_->not_full.notify_one();
    return message;
  }

  void reset() {
    if (!state_) return;
    bool last;
    std::deque<T> orphans;  // nobody can take them any more; released outside the lock
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->receivers == 0;
      if (last) orphans.swap(state_->queue);
    }
    if (last) state_->not_full.notify_all();
    state_.reset();
  }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace quernix
