/*
 * Keeps one optional window with its deadline fixed at opening. No timer runs: an expired window
 * stays stored until the next call that looks at it or replaces it.
 */
#include "app/local_api/pairing.h"

namespace sorvel {

PairingState::PairingState(std::shared_ptr<const core::Clock> clock)
    : clock_(core::or_system_clock(std::move(clock))) {}

void PairingState::open(ClientScope scope) {
  std::lock_guard lock(mutex_);
  window_ = Window{clock_->steady() + kWindow, scope};
}

void PairingState::cancel() {
  std::lock_guard lock(mutex_);
  window_.reset();
}

PairingState::Status PairingState::status() {
  std::lock_guard lock(mutex_);
  if (!window_) return {};
  auto left = window_->expires_at - clock_->steady();
  if (left <= std::chrono::steady_clock::duration::zero()) {
    window_.reset();
    return {};
  }
  return {true, static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::seconds>(left).count())};
}

std::optional<ClientScope> PairingState::take() {
  std::lock_guard lock(mutex_);
  std::optional<ClientScope> scope;
  // Zero time left already counts as expired. The check and the reset share one lock, so two
  // concurrent callers cannot both get the scope.
  if (window_ &&
      window_->expires_at - clock_->steady() > std::chrono::steady_clock::duration::zero())
    scope = window_->scope;
  window_.reset();
  return scope;
}

}  // namespace sorvel
