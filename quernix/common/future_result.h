#pragma once

// The one-shot result of engine work done on another thread: an error known at once, or the
// receiving end on which the task sends its value or error. A sender dropped without sending
// (the task panicked or never ran) makes the waiter fail with the SystemError text given at
// creation.

#include <future>
#include <optional>
#include <string>
#include <utility>

#include "quernix/common/error.h"

namespace quernix {

// The one-shot result of engine work done on another thread.
template <class T>
class FutureResult {
 public:
  using Sender = std::promise<Result<T>>;

  // An operation in progress and its sending side. A sender dropped without sending makes
  // wait() return SystemError with the given message.
  static std::pair<FutureResult, Sender> create(std::string message) {
    Sender sender;
    FutureResult f;
    f.future_ = sender.get_future();
    f.message_ = std::move(message);
    return {std::move(f), std::move(sender)};
  }
  // An operation that failed before it could start.
  static FutureResult ready(QuernixError error) {
    FutureResult f;
    f.error_ = std::move(error);
    return f;
  }

  Result<T> wait() {
    if (error_) return std::unexpected(*error_);
    try {
      return future_.get();
    } catch (const std::future_error&) {
      return std::unexpected(QuernixError::with_text(QuernixError::Kind::SystemError, message_));
    }
  }

 private:
  std::optional<QuernixError> error_;
  std::future<Result<T>> future_;
  std::string message_;
};

}  // namespace quernix
