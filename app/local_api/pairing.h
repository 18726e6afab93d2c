#pragma once
// The pairing window of the browser extension: opened by the user for 120 seconds with the
// scope the paired client will get; the first `POST /api/pair` within it takes it (whatever
// comes of that call), as do a cancel and the deadline. One window at most; in memory only.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "app/token/token.h"
#include "core/util/clock.h"

namespace sorvel {

struct PairingState {
  explicit PairingState(std::shared_ptr<const core::Clock> clock = nullptr);

  static constexpr std::chrono::seconds kWindow{120};

  void open(ClientScope scope);  // a new window replaces the old one, scope included
  void cancel();
  struct Status {
    bool armed = false;
    std::uint64_t seconds_left = 0;  // whole seconds, rounded down
  };
  Status status();  // a window past its deadline is closed by looking
  // The window's scope when one is open with time left; the window is closed either way.
  std::optional<ClientScope> take();

 private:
  struct Window {
    std::chrono::steady_clock::time_point expires_at;
    ClientScope scope;
  };
  std::shared_ptr<const core::Clock> clock_;
  std::mutex mutex_;
  std::optional<Window> window_;  // guarded by mutex_
};

}  // namespace sorvel
