/*
 * Supplies the shared system clock and the readings of the manual one.
 */
#include "core/util/clock.h"

namespace sorvel::core {

const SystemClock& SystemClock::instance() {
  static const SystemClock clock;
  return clock;
}

UtcTime ManualClock::now() const {
  std::int64_t ns = wall_ns_.load();
  // Rounds down, so nanos stays non-negative before 1970: -1 ns gives secs -1 and nanos
  // 999'999'999.
  std::int64_t secs = ns >= 0 ? ns / 1'000'000'000 : (ns - 999'999'999) / 1'000'000'000;
  return {secs, static_cast<std::uint32_t>(ns - secs * 1'000'000'000)};
}

std::chrono::steady_clock::time_point ManualClock::steady() const {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(steady_ns_.load()));
}

std::shared_ptr<const Clock> or_system_clock(std::shared_ptr<const Clock> clock) {
  if (clock) return clock;
  // An empty owner with a real pointer: non-null, but it never deletes the static clock.
  return std::shared_ptr<const Clock>(std::shared_ptr<void>(), &SystemClock::instance());
}

}  // namespace sorvel::core
