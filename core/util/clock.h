#pragma once
// Injectable clocks: production code takes a `const Clock&`, tests pass a ManualClock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "core/util/time.h"

namespace sorvel::core {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual UtcTime now() const = 0;                                  // wall clock, UTC
  virtual std::chrono::steady_clock::time_point steady() const = 0;  // for intervals
};

class SystemClock final : public Clock {
 public:
  UtcTime now() const override { return utc_now(); }
  std::chrono::steady_clock::time_point steady() const override {
    return std::chrono::steady_clock::now();
  }
  static const SystemClock& instance();
};

// `clock`, or the system clock (shared without ownership) when it is null.
std::shared_ptr<const Clock> or_system_clock(std::shared_ptr<const Clock> clock);

// Both readings start at the given instant and move only when advanced.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(UtcTime start = UtcTime{1'700'000'000, 0}) : wall_ns_(to_ns(start)) {}
  UtcTime now() const override;
  std::chrono::steady_clock::time_point steady() const override;
  void advance(std::chrono::nanoseconds d) { wall_ns_ += d.count(), steady_ns_ += d.count(); }
  void set(UtcTime t) { wall_ns_ = to_ns(t); }

 private:
  static std::int64_t to_ns(UtcTime t) { return t.secs * 1'000'000'000 + t.nanos; }
  std::atomic<std::int64_t> wall_ns_;
  std::atomic<std::int64_t> steady_ns_{0};
};

}  // namespace sorvel::core
