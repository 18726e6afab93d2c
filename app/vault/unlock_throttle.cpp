/*
 * Makes each further unlock attempt wait longer once five have failed, and keeps the count in a
 * file of the vault so that a restart does not clear it. A caller first loads the vault's record,
 * begins an attempt, reports a failure or resets on success, and the attempt object gives its
 * place back when finished. The counters are read and changed under one lock. Waiting is measured
 * on the steady clock, while the file holds wall clock seconds, so saving and loading convert
 * between the two.
 */
#include "app/vault/unlock_throttle.h"

#include <limits>

#include "core/util/json.h"
#include "core/vault/atomic_write.h"

namespace sorvel {
namespace fs = std::filesystem;
using core::VaultError;
using core::VaultResult;
using nlohmann::json;

namespace {

fs::path throttle_file(const fs::path& root) { return root / ".zuzovidodod" / "brute_force.json"; }

std::optional<std::uint64_t> read_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // A signed number is accepted when it is not negative; fractions, texts and negative numbers
  // give no value.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// Whole seconds from `from` to `to`, 0 when `to` lies before `from`.
std::int64_t unlock_throttle_whole_secs(std::chrono::steady_clock::time_point from,
                                        std::chrono::steady_clock::time_point to) {
  if (to <= from) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

}  // namespace

std::string PersistedBruteForce::to_json() const {
  nlohmann::ordered_json j;
  j["failed_attempts"] = failed_attempts;
  j["last_attempt_epoch_secs"] =
      last_attempt_epoch_secs ? nlohmann::ordered_json(*last_attempt_epoch_secs) : nullptr;
  return core::dump_pretty(j);
}

// Accepts the object form and a two-element array in the same order. A record that does not fit is
// refused whole, so no half-read count gets out.
std::optional<PersistedBruteForce> PersistedBruteForce::parse(std::string_view text) {
  auto doc = core::parse_json(text);  // refuses a key given twice
  if (!doc) return std::nullopt;
  PersistedBruteForce out;
  const json* failed = nullptr;
  const json* last = nullptr;
  if (doc->is_array()) {
    if (doc->size() != 2) return std::nullopt;
    failed = &(*doc)[0];
    last = &(*doc)[1];
  } else if (doc->is_object()) {
    auto f = doc->find("failed_attempts");
    if (f == doc->end()) return std::nullopt;
    failed = &*f;
    if (auto l = doc->find("last_attempt_epoch_secs"); l != doc->end()) last = &*l;
  } else {
    return std::nullopt;
  }
  auto n = read_u64(*failed);
  // Refuses a count too large for 32 bits, since the cast below would wrap 4294967296 to 0.
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  out.failed_attempts = static_cast<std::uint32_t>(*n);
  if (last != nullptr && !last->is_null()) {
    auto t = read_u64(*last);
    if (!t) return std::nullopt;
    out.last_attempt_epoch_secs = *t;
  }
  return out;
}

// Doubles from the fifth failure on: 5 gives 1 second, 7 gives 4, 10 gives 32 and 14 gives 512.
// From 15 on it stays at 1024, which also keeps the shift within the type's width.
std::uint64_t throttle_wait_seconds(std::uint32_t n) {
  if (n < 5) return 0;
  if (n >= 15) return 1024;
  return std::uint64_t{1} << (n - 5);
}

UnlockThrottle::UnlockThrottle(std::shared_ptr<const core::Clock> clock) : clock_(std::move(clock)) {}

// Clearing the pointer makes a second call do nothing, so one attempt is taken off the count only
// once.
void UnlockThrottle::Attempt::finish() {
  if (t_ != nullptr) t_->finish_attempt();
  t_ = nullptr;
}

VaultResult<UnlockThrottle::Attempt> UnlockThrottle::begin_attempt() {
  auto guard = lock_.lock();
  if (lock_.poisoned()) return std::unexpected(VaultError::lock());
  // Attempts still running count as if they had failed, so starting many at once does not get
  // round the wait. The sum is made in 64 bits and capped, so it cannot wrap to a small number.
  std::uint64_t sum = std::uint64_t{failed_attempts_} + in_flight_;
  auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, 0xFFFFFFFFu));
  const auto now = clock_->steady();
  if (n >= 5 && last_attempt_) {
    const auto wait = std::chrono::seconds(throttle_wait_seconds(n));
    const auto elapsed = *last_attempt_ < now ? now - *last_attempt_ : std::chrono::nanoseconds(0);
    if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) < wait) {
      // The remainder is cut to whole seconds and one is added, so the answer is at least 1. With
      // 7 failures the wait is 4 s; after 1.5 s, 2.5 s remain, which is cut to 2 and reported as
      // 3.
      auto left = std::chrono::duration_cast<std::chrono::seconds>(wait - elapsed).count();
      return std::unexpected(VaultError::too_many_attempts(static_cast<std::uint64_t>(left) + 1));
    }
  }
  // Reached only by admitted attempts; a refused one returns above and does not extend the wait.
  last_attempt_ = now;
  if (in_flight_ < std::numeric_limits<std::uint32_t>::max()) ++in_flight_;
  return Attempt(this);
}

void UnlockThrottle::record_failure() {
  auto guard = lock_.lock();
  if (lock_.poisoned()) return;
  if (failed_attempts_ < std::numeric_limits<std::uint32_t>::max()) ++failed_attempts_;
  last_attempt_ = clock_->steady();
  persist();
}

void UnlockThrottle::reset() {
  auto guard = lock_.lock();
  if (lock_.poisoned()) return;
  failed_attempts_ = 0;
  last_attempt_.reset();
  persist();
}

void UnlockThrottle::finish_attempt() {
  auto guard = lock_.lock();
  if (lock_.poisoned()) return;
  if (in_flight_ > 0) --in_flight_;
}

// Runs with the lock already held by its callers. Before a vault is loaded there is no folder to
// write to, so the counts stay in memory.
void UnlockThrottle::persist() {
  if (!vault_dir_) return;
  PersistedBruteForce rec;
  rec.failed_attempts = failed_attempts_;
  if (last_attempt_) {
    const std::int64_t wall = std::max<std::int64_t>(clock_->now().secs, 0);
    // Steady clock times mean nothing after a restart, so the age of the attempt is taken off the
    // wall clock: 40 s ago at wall time 1000 is stored as 960.
    const std::int64_t ago = unlock_throttle_whole_secs(*last_attempt_, clock_->steady());
    rec.last_attempt_epoch_secs = static_cast<std::uint64_t>(std::max<std::int64_t>(wall - ago, 0));
  }
  (void)core::atomic_write(throttle_file(*vault_dir_), rec.to_json());
}

void UnlockThrottle::load(const fs::path& root) {
  auto guard = lock_.lock();
  if (lock_.poisoned()) return;
  // Set before the file is read, so later failures are saved even when there is no record yet or
  // it cannot be parsed.
  vault_dir_ = root;
  auto text = core::read_whole_file(throttle_file(root));
  if (!text) return;
  auto rec = PersistedBruteForce::parse(*text);
  if (!rec) return;
  failed_attempts_ = rec->failed_attempts;
  const std::int64_t s = clock_->now().secs;
  if (rec->last_attempt_epoch_secs && s > 0 &&
      *rec->last_attempt_epoch_secs < static_cast<std::uint64_t>(s)) {
    // The reverse of the conversion in persist(): a stored 960 read at wall time 1100 places the
    // attempt 140 s back on the steady clock, so time spent closed counts towards the wait.
    const auto back = static_cast<std::int64_t>(static_cast<std::uint64_t>(s) - *rec->last_attempt_epoch_secs);
    last_attempt_ = clock_->steady() - std::chrono::seconds(back);
  }
}

std::uint32_t UnlockThrottle::failed_attempts() const {
  auto guard = lock_.lock();
  return failed_attempts_;
}

std::uint32_t UnlockThrottle::in_flight() const {
  auto guard = lock_.lock();
  return in_flight_;
}

}  // namespace sorvel
