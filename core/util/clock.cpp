#include "core/util/clock.h"

namespace sorvel::core {

const SystemClock& SystemClock::instance() {
  static const SystemClock clock;
  return clock;
}

UtcTime ManualClock::now() const {
  std::int64_t ns = wall_ns_.load();
  std::int64_t secs = ns >= 0 ? ns / 1'000'000'000 : (ns - 999'999'999) / 1'000'000'000;
  return {secs, static_cast<std::uint32_t>(ns - secs * 1'000'000'000)};
}

std::chrono::steady_clock::time_point ManualClock::steady() const {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(steady_ns_.load()));
}

}  // namespace sorvel::core
