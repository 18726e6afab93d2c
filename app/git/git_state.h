#pragma once
// GitState: the pending batched change of the vault, the "git-batch-flush" thread that
// commits it after 5 quiet seconds (or once its first change is 60 s old, so that steady writes
// reach the history too), and the commit lock under which every commit runs.
//
// The batch lock is held only to read or change the record, never during a commit, and is
// always released before the commit lock is taken.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/git/git_error.h"
#include "app/git/poison_mutex.h"
#include "core/util/clock.h"

namespace sorvel {

inline constexpr std::string_view kDefaultBatchMessage = "Untitled";

struct GitBatch {
  std::optional<std::filesystem::path> vault_path;  // set when a vault is opened
  std::optional<std::string> message;                // of the latest recorded change
  std::optional<std::chrono::steady_clock::time_point> last_change;
  bool pending = false;                              // recorded and not yet committed
  // The first change of the pending batch: a steady stream of changes, each less than 5 s after
  // the last, still reaches a commit once this is 60 s old.
  std::optional<std::chrono::steady_clock::time_point> first_change;
  // Set when a vault is opened: the flush thread's next cycle looks for changes on disk that no
  // commit holds (a process killed before its batch was committed) and records them.
  bool check_work_tree = false;
};

// The parts shared by the state and its thread.
struct GitShared {
  PoisonMutex batch_lock;
  GitBatch batch;          // guarded by batch_lock
  std::atomic<bool> stop{false};
  PoisonMutex commit_lock;  // held around every commit; a poisoned one is taken over
  std::shared_ptr<const core::Clock> clock;
};

class GitState {
 public:
  explicit GitState(std::shared_ptr<GitShared> shared) : shared_(std::move(shared)) {}
  ~GitState() { shared_->stop.store(true); }  // the thread ends at its next check
  GitState(const GitState&) = delete;
  GitState& operator=(const GitState&) = delete;

  GitShared& shared() { return *shared_; }
  // Hands the opened vault's root to the batch and has the flush thread check its work tree
  // against HEAD; a poisoned batch lock leaves it unchanged.
  void set_vault_path(const std::filesystem::path& root);

 private:
  std::shared_ptr<GitShared> shared_;
};

// Creates the state and starts the detached thread "git-batch-flush" (a failed start is
// ignored). The clock is shared with the thread.
std::unique_ptr<GitState> new_git_state(
    std::shared_ptr<const core::Clock> clock = nullptr, bool start_thread = true);

// Records a change. When an older batch is still pending and its latest change is more than
// 5 s old, that batch is committed first and its result returned; otherwise none.
GitResult<std::optional<std::string>> commit_after_change(GitState& state, std::string_view message);

// Commits the pending batch now (none when nothing is pending).
GitResult<std::optional<std::string>> commit_locked(GitState& state);

// One cycle of the flush thread, without its 500 ms sleep: after a vault was opened, a work tree
// that differs from HEAD is recorded as a change ("Untitled") when nothing is pending; then the
// pending batch is committed when its latest change is 5 whole seconds old or its first one 60 s.
void git_batch_flush_tick(GitShared& shared);
void git_batch_flush_loop(std::shared_ptr<GitShared> shared);

}  // namespace sorvel
