#include "app/git/git_state.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <thread>

#include "app/git/outside_changes.h"
#include "app/git/staging.h"
#include "app/pages/page_write.h"
#include "core/util/log.h"
#include "core/util/thread.h"

namespace sorvel {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;

constexpr auto kQuiet = std::chrono::seconds(5);
constexpr auto kLongestWait = std::chrono::seconds(60);
constexpr auto kCycle = std::chrono::milliseconds(500);
constexpr auto kFirstRetry = std::chrono::seconds(5);
constexpr auto kLongestRetry = std::chrono::seconds(60);
constexpr std::string_view kGitStateLog = "sorvel_lib::git::batch";

std::string message_or_default(const std::optional<std::string>& m) {
  return m && !m->empty() ? *m : std::string(kDefaultBatchMessage);
}

// What a try took out of the batch, to be put back when nothing was committed.
struct Taken {
  std::optional<TimePoint> first_change, last_change;
};

std::optional<TimePoint> earlier(std::optional<TimePoint> a, std::optional<TimePoint> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// Books a try of the batch at `root`: a wait or a failure leaves the batch pending, a failure
// sets when the next try may run. Logs once per wait, the first failure (when `log_failure`)
// and the commit that ends a run of failures.
void settle(GitShared& shared, const std::filesystem::path& root, const BatchCommit& tried,
            const Taken& taken, bool log_failure) {
  std::optional<std::string> waited;
  std::optional<std::string> failed;
  int recovered_after = 0;
  {
    auto guard = shared.batch_lock.lock();
    if (shared.batch_lock.poisoned()) return;
    GitBatch& b = shared.batch;
    if (b.vault_path != root) return;  // another vault, or the key lock: that batch is gone
    const bool committed = !tried.waiting && tried.made;
    if (!committed) {
      b.pending = true;
      b.first_change = earlier(b.first_change, taken.first_change);
      if (!b.last_change) b.last_change = taken.last_change;
    }
    if (tried.waiting) {
      if (b.waiting != tried.waiting) waited = b.waiting = tried.waiting;
    } else if (!tried.made) {
      b.waiting.reset();
      ++b.failed_tries;
      const auto wait = std::min<std::chrono::seconds>(
          kFirstRetry * (1 << std::min(b.failed_tries - 1, 4)), kLongestRetry);
      b.retry_at = shared.clock->steady() + wait;
      if (log_failure && !b.failure_logged) {
        b.failure_logged = true;
        failed = tried.made.error().message();
      }
    } else {
      b.waiting.reset();
      if (b.failed_tries > 0 && tried.made->has_value()) recovered_after = b.failed_tries;
      b.failed_tries = 0;
      b.retry_at.reset();
      b.failure_logged = false;
    }
  }
  if (waited) log::warn(kGitStateLog, "{}", *waited);
  if (failed) log::warn(kGitStateLog, "[git-batch] idle flush failed: {}", *failed);
  if (recovered_after > 0)
    log::warn(kGitStateLog, "[git-batch] commit made after {} failed tries", recovered_after);
}

bool retry_due(const GitBatch& b, TimePoint now) { return !b.retry_at || now >= *b.retry_at; }

}  // namespace

namespace {

// Logs `text` for the file kept out, unless it was the warning logged for it last.
void warn_kept_out(GitShared& shared, const std::string& path, std::string text) {
  auto [at, added] = shared.kept_out_warned.try_emplace(path, text);
  if (!added && at->second == text) return;
  at->second = text;
  log::warn(kGitStateLog, "{}", text);
}

// Under the commit lock: the page at `path` sealed in place when the key is held and the file
// is still the one read; else kept out of this commit. Its lock is taken while the commit lock
// is held, which no holder of a page lock waits for.
bool seal_for_commit(GitShared& shared, const std::filesystem::path& root,
                     const std::string& path) {
  if (!shared.seal_key) {
    warn_kept_out(shared, path,
                  "[git-batch] " + path +
                      " holds an unsealed secret block; it stays out of history until the vault "
                      "is unlocked");
    return false;
  }
  PageWriteContext ctx;
  ctx.root = root;
  ctx.key = shared.seal_key->span();
  PageWritePolicy policy;
  policy.only_if_unchanged = true;
  auto sealed = write_page(ctx, ExistingPage{path}, policy, [](PageDraft& draft) {
    draft.stamp_updated_at = false;
    return true;
  });
  if (sealed) {
    shared.kept_out_warned.erase(path);
    return true;
  }
  // Saved again meanwhile: the next flush seals what is there then.
  if (sealed.error().kind == PageWriteError::Kind::Changed) {
    shared.kept_out_warned.erase(path);
    return false;
  }
  warn_kept_out(shared, path,
                "[git-batch] " + path + " holds an unsealed secret block and cannot be sealed (" +
                    sealed.error().message() + "); it stays out of history");
  return false;
}

// Under the commit lock: whether a file holding what history must not take goes in.
bool gate_for_commit(GitShared& shared, const std::filesystem::path& root,
                     const std::string& path, Unsealed what) {
  switch (what) {
    case Unsealed::Page:
      return seal_for_commit(shared, root, path);
    case Unsealed::File:
      warn_kept_out(shared, path,
                    "[git-batch] " + path +
                        " holds an unsealed secret block; it stays out of history");
      return false;
    case Unsealed::Unclosed:
      warn_kept_out(shared, path,
                    "[git-batch] " + path +
                        " holds a secret block with no closing ::: line; it stays out of history "
                        "until the block is closed");
      return false;
    case Unsealed::None:
      break;
  }
  return true;
}

}  // namespace

void hold_seal_key(GitState& state, std::optional<core::SecretBytes> key) {
  GitShared& shared = state.shared();
  auto guard = shared.commit_lock.lock();
  shared.seal_key = std::move(key);
  shared.kept_out_warned.clear();
}

BatchCommit commit_batch(GitShared& shared, const std::filesystem::path& root,
                         const std::string& message) {
  auto guard = shared.commit_lock.lock();
  BatchCommit out;
  out.waiting = history_not_ready(root);
  if (out.waiting) return out;
  std::set<std::string> met;
  out.made = commit_all(root, message, [&](const std::string& path, Unsealed what) {
    met.insert(path);
    return gate_for_commit(shared, root, path, what);
  });
  // A file no pass keeps out any more was let in or is gone: should it hold such a block again,
  // that is warned of again.
  if (out.made)
    std::erase_if(shared.kept_out_warned, [&](const auto& kept) { return !met.contains(kept.first); });
  return out;
}

void GitState::set_vault_path(const std::filesystem::path& root) {
  auto guard = shared_->batch_lock.lock();
  if (shared_->batch_lock.poisoned()) return;
  shared_->batch.vault_path = root;
  shared_->batch.check_work_tree = true;
}

void GitState::clear_vault_path() {
  auto guard = shared_->batch_lock.lock();
  if (shared_->batch_lock.poisoned()) return;
  shared_->batch = GitBatch{};
}

std::unique_ptr<GitState> new_git_state(std::shared_ptr<const core::Clock> clock, bool start_thread) {
  auto shared = std::make_shared<GitShared>();
  // The detached thread may outlive the process's static objects at exit, so it owns its
  // clock rather than borrowing the static one.
  shared->clock = clock ? std::move(clock) : std::make_shared<const core::SystemClock>();
  shared->outside = std::make_shared<OutsideChanges>();
  auto state = std::make_unique<GitState>(shared);
  if (start_thread) {
    try {
      std::thread([shared] {
        core::set_thread_name("git-batch-flush");
        git_batch_flush_loop(shared);
      }).detach();
    } catch (const std::system_error&) {
      // Without the thread, batches are still committed by the next change, the manual
      // commit and the key lock.
    }
  }
  return state;
}

GitResult<std::optional<std::string>> commit_after_change(GitState& state, std::string_view message) {
  GitShared& shared = state.shared();
  std::optional<std::filesystem::path> older_root;
  std::string older_message;
  {
    auto guard = shared.batch_lock.lock();
    if (shared.batch_lock.poisoned()) return std::unexpected(GitError::lock());
    GitBatch& b = shared.batch;
    const auto now = shared.clock->steady();
    if (b.last_change && now >= *b.last_change && now - *b.last_change > kQuiet && b.pending &&
        retry_due(b, now)) {
      if (!b.vault_path) return std::unexpected(GitError::vault_not_open());
      older_root = b.vault_path;
      older_message = message_or_default(b.message);
    }
    if (!b.pending || older_root || !b.first_change) b.first_change = now;
    b.message = std::string(message);
    b.last_change = now;
    b.pending = true;
  }
  if (!older_root) return std::optional<std::string>{};
  // The new change stays pending whatever this commit does.
  BatchCommit tried = commit_batch(shared, *older_root, older_message);
  settle(shared, *older_root, tried, {}, /*log_failure=*/true);
  if (tried.waiting) return std::optional<std::string>{};
  return tried.made;
}

GitResult<std::optional<std::string>> commit_locked(GitState& state) {
  GitShared& shared = state.shared();
  std::filesystem::path root;
  std::string message;
  Taken taken;
  {
    auto guard = shared.batch_lock.lock();
    if (shared.batch_lock.poisoned()) return std::unexpected(GitError::lock());
    GitBatch& b = shared.batch;
    if (!b.pending) return std::optional<std::string>{};
    if (!b.vault_path) return std::unexpected(GitError::vault_not_open());
    root = *b.vault_path;
    message = message_or_default(b.message);
    taken = {b.first_change, b.last_change};
    b.pending = false;
    b.last_change.reset();
    b.first_change.reset();
  }
  BatchCommit tried = commit_batch(shared, root, message);
  // The caller reports a failure; the thread's later tries log theirs.
  settle(shared, root, tried, taken, /*log_failure=*/false);
  if (tried.waiting) return std::unexpected(GitError::other(*tried.waiting));
  return tried.made;
}

namespace {

// Changes a killed process wrote but never committed are on disk and in no batch: without this
// they would reach the history only with the next recorded change.
void record_uncommitted_work_tree(GitShared& shared) {
  std::filesystem::path root;
  {
    auto guard = shared.batch_lock.lock();
    if (shared.batch_lock.poisoned()) return;
    GitBatch& b = shared.batch;
    if (!b.check_work_tree || !b.vault_path) return;
    b.check_work_tree = false;
    if (b.pending) return;  // the pending batch's commit takes the whole tree anyway
    root = *b.vault_path;
  }
  GitResult<bool> differs = [&] {
    auto guard = shared.commit_lock.lock();
    return work_tree_differs_from_head(root);
  }();
  // A folder that is no repository fails the same way at its first commit, which logs it.
  if (!differs || !*differs) return;
  record_default_change(shared, root);
}

}  // namespace

void record_default_change(GitShared& shared, const std::filesystem::path& root) {
  auto guard = shared.batch_lock.lock();
  if (shared.batch_lock.poisoned()) return;
  GitBatch& b = shared.batch;
  if (b.pending || b.vault_path != root) return;
  const auto now = shared.clock->steady();
  b.message = std::string(kDefaultBatchMessage);
  b.last_change = b.first_change = now;
  b.pending = true;
}

void git_batch_flush_tick(GitShared& shared) {
  record_outside_changes(shared);
  record_uncommitted_work_tree(shared);
  std::filesystem::path root;
  std::string message;
  Taken taken;
  {
    auto guard = shared.batch_lock.lock();
    if (shared.batch_lock.poisoned()) return;
    GitBatch& b = shared.batch;
    const auto now = shared.clock->steady();
    if (!b.pending || !b.last_change || now < *b.last_change || !b.vault_path) return;
    const bool quiet =
        std::chrono::duration_cast<std::chrono::seconds>(now - *b.last_change) >= kQuiet;
    const bool overdue =
        b.first_change && now >= *b.first_change && now - *b.first_change >= kLongestWait;
    if ((!quiet && !overdue) || !retry_due(b, now)) return;
    root = *b.vault_path;
    message = message_or_default(b.message);
    taken = {b.first_change, b.last_change};
    b.pending = false;
    b.first_change.reset();
  }
  settle(shared, root, commit_batch(shared, root, message), taken, /*log_failure=*/true);
}

void git_batch_flush_loop(std::shared_ptr<GitShared> shared) {
  while (!shared->stop.load()) {
    std::this_thread::sleep_for(kCycle);
    git_batch_flush_tick(*shared);
  }
}

}  // namespace sorvel
