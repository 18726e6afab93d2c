#pragma once
// Waiting in a test for what another thread, a watcher, a timer or a child process brings about.
// The deadline is generous, so a loaded or small machine still passes: a wait that succeeds ends
// as soon as its condition holds, and only a failing one waits the whole deadline. Where time
// itself is what a test checks, it advances an injected clock instead.

#include <chrono>
#include <thread>
#include <utility>

namespace sorvel::testing {

inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(60);

// Polls `condition()` until it holds; false when `limit` passed first.
template <class Condition>
bool wait_until(Condition&& condition, std::chrono::milliseconds limit = kWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Polls `read()` until `done(value)` holds or `limit` passes, and returns the last value read,
// so the assertion that follows shows what was seen.
template <class Read, class Done>
auto wait_for_value(Read&& read, Done&& done, std::chrono::milliseconds limit = kWaitLimit) {
  auto value = read();
  wait_until([&] { return done(value = read()); }, limit);
  return value;
}

}  // namespace sorvel::testing
