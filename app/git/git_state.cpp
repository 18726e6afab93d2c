#include "app/git/git_state.h"

#include <system_error>
#include <thread>

#include "app/git/staging.h"
#include "core/util/log.h"
#include "core/util/thread.h"

namespace sorvel {
namespace {

constexpr auto kQuiet = std::chrono::seconds(5);
constexpr auto kLongestWait = std::chrono::seconds(60);
constexpr auto kCycle = std::chrono::milliseconds(500);
constexpr std::string_view kGitStateLog = "sorvel_lib::git::batch";

std::string message_or_default(const std::optional<std::string>& m) {
  return m && !m->empty() ? *m : std::string(kDefaultBatchMessage);
}

GitResult<std::optional<std::string>> commit_under_lock(GitShared& shared,
                                                        const std::filesystem::path& root,
                                                        const std::string& message) {
  auto guard = shared.commit_lock.lock();
  return commit_all(root, message);
}

}  // namespace

void GitState::set_vault_path(const std::filesystem::path& root) {
  auto guard = shared_->batch_lock.lock();
  if (shared_->batch_lock.poisoned()) return;
  shared_->batch.vault_path = root;
  shared_->batch.check_work_tree = true;
}

std::unique_ptr<GitState> new_git_state(std::shared_ptr<const core::Clock> clock, bool start_thread) {
  auto shared = std::make_shared<GitShared>();
  // The detached thread may outlive the process's static objects at exit, so it owns its
  // clock rather than borrowing the static one.
  shared->clock = clock ? std::move(clock) : std::make_shared<const core::SystemClock>();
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
    if (b.last_change && now >= *b.last_change && now - *b.last_change > kQuiet && b.pending) {
      if (!b.vault_path) return std::unexpected(GitError::vault_not_open());
      older_root = b.vault_path;
      older_message = message_or_default(b.message);
    }
    if (!b.pending || older_root || !b.first_change) b.first_change = now;
    b.message = std::string(message);
    b.last_change = now;
    b.pending = true;
  }
  if (older_root) return commit_under_lock(shared, *older_root, older_message);
  return std::optional<std::string>{};
}

GitResult<std::optional<std::string>> commit_locked(GitState& state) {
  GitShared& shared = state.shared();
  std::filesystem::path root;
  std::string message;
  {
    auto guard = shared.batch_lock.lock();
    if (shared.batch_lock.poisoned()) return std::unexpected(GitError::lock());
    GitBatch& b = shared.batch;
    if (!b.pending) return std::optional<std::string>{};
    if (!b.vault_path) return std::unexpected(GitError::vault_not_open());
    root = *b.vault_path;
    message = message_or_default(b.message);
    b.pending = false;
    b.last_change.reset();
    b.first_change.reset();
  }
  return commit_under_lock(shared, root, message);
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
  auto guard = shared.batch_lock.lock();
  if (shared.batch_lock.poisoned()) return;
  GitBatch& b = shared.batch;
  if (b.pending || b.vault_path != root) return;
  const auto now = shared.clock->steady();
  b.message = std::string(kDefaultBatchMessage);
  b.last_change = b.first_change = now;
  b.pending = true;
}

}  // namespace

void git_batch_flush_tick(GitShared& shared) {
  record_uncommitted_work_tree(shared);
  std::filesystem::path root;
  std::string message;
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
    if (!quiet && !overdue) return;
    root = *b.vault_path;
    message = message_or_default(b.message);
    b.pending = false;
    b.first_change.reset();
  }
  auto result = commit_under_lock(shared, root, message);
  if (!result)
    log::warn(kGitStateLog, "[git-batch] idle flush failed: {}", result.error().message());
}

void git_batch_flush_loop(std::shared_ptr<GitShared> shared) {
  while (!shared->stop.load()) {
    std::this_thread::sleep_for(kCycle);
    git_batch_flush_tick(*shared);
  }
}

}  // namespace sorvel
