#pragma once
// The secret-read limiter: at most `limit` counted reads per key within any 60 seconds (a
// limit of 0 counts as 1). Keys are client ids, and "ssh-agent" for the SSH agent's signatures.
// Callers pass the monotonic `now`. Nothing is kept on disk; the key lock empties it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace sorvel {

struct SecretReadLimiter {
  using Instant = std::chrono::steady_clock::time_point;

  struct Counted {
    std::uint32_t reads;  // in the window, this one included
  };
  struct Refused {
    std::int64_t retry_after_secs;  // at least 1
  };

  std::variant<Counted, Refused> record_read(std::string_view key, std::uint32_t limit,
                                             Instant now);
  // Reads of the key within the last 60 s (or stamped after now); changes nothing.
  std::uint32_t recent_read_count(std::string_view key, Instant now);
  void clear();  // every key, as at start-up

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<Instant>> reads_;  // oldest first
};

}  // namespace sorvel
