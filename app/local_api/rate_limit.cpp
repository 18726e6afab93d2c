/*
 * A sliding-window limiter: record_read drops a key's expired stamps, then either stores the new
 * one or works out the wait from the oldest left.
 */
#include "app/local_api/rate_limit.h"

#include <algorithm>

namespace sorvel {
namespace {

using std::chrono::seconds;

constexpr std::int64_t kWindowSecs = 60;

std::int64_t rate_limit_whole_secs(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<seconds>(d).count();
}

}  // namespace

std::variant<SecretReadLimiter::Counted, SecretReadLimiter::Refused> SecretReadLimiter::record_read(
    std::string_view key, std::uint32_t limit, Instant now) {
  std::lock_guard lock(mutex_);
  auto& q = reads_[std::string(key)];
  // The floor of 1 also means a refusal finds q non-empty, which q.front() below needs.
  const std::uint32_t effective = std::max<std::uint32_t>(limit, 1);
  // Ages are cut to whole seconds: 59.9 s stays, 60 s goes. A stamp later than now stays too.
  while (!q.empty() && q.front() <= now && rate_limit_whole_secs(now - q.front()) >= kWindowSecs)
    q.pop_front();
  if (q.size() < effective) {
    q.push_back(now);
    return Counted{static_cast<std::uint32_t>(q.size())};
  }
  // A stamp later than now counts as zero elapsed, which caps the wait at 60.
  auto elapsed = q.front() > now ? std::chrono::steady_clock::duration::zero() : now - q.front();
  std::int64_t wait = rate_limit_whole_secs(seconds(kWindowSecs) - elapsed);
  return Refused{std::max<std::int64_t>(wait, 1)};
}

std::uint32_t SecretReadLimiter::recent_read_count(std::string_view key, Instant now) {
  std::lock_guard lock(mutex_);
  auto it = reads_.find(std::string(key));
  if (it == reads_.end()) return 0;
  return static_cast<std::uint32_t>(std::count_if(
      it->second.begin(), it->second.end(),
      [&](Instant t) { return t > now || rate_limit_whole_secs(now - t) < kWindowSecs; }));
}

void SecretReadLimiter::clear() {
  std::lock_guard lock(mutex_);
  reads_.clear();
}

}  // namespace sorvel
