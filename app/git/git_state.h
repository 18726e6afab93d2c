#pragma once
// GitState: the pending batched change of the vault, the "git-batch-flush" thread that
// commits it after 5 quiet seconds (or once its first change is 60 s old, so that steady writes
// reach the history too), and the commit lock under which every commit runs.
//
// A batch stays pending until a commit holds it: a commit that fails is tried again after 5 s,
// then after twice as long each time up to 60 s; while the history is at a detached HEAD or
// another program's merge, rebase (...) is under way, the batch waits and is committed once it
// ends. What other programs change in the work tree of the open vault is recorded as a change
// too (outside_changes.h).
//
// The batch lock is held only to read or change the record, never during a commit, and is
// always released before the commit lock is taken.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/git/git_error.h"
#include "app/git/poison_mutex.h"
#include "core/util/clock.h"
#include "core/util/secret.h"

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
  // Commits of the pending batch that failed since the last one that went through, and when the
  // next may be tried; whether the first failure was logged.
  int failed_tries = 0;
  std::optional<std::chrono::steady_clock::time_point> retry_at;
  bool failure_logged = false;
  // Why commits wait (history_not_ready), as logged once when the wait began.
  std::optional<std::string> waiting;
};

struct OutsideChanges;  // outside_changes.h

// The parts shared by the state and its thread.
struct GitShared {
  PoisonMutex batch_lock;
  GitBatch batch;          // guarded by batch_lock
  std::atomic<bool> stop{false};
  PoisonMutex commit_lock;  // held around every commit; a poisoned one is taken over
  std::shared_ptr<const core::Clock> clock;
  std::shared_ptr<OutsideChanges> outside;  // the page tree watch the flush thread asks
  // A copy of the master key while the vault is unlocked, to seal, before a commit, a page
  // another program left with a block unsealed; and the files kept out of the commits, each
  // with the warning logged for it, which is logged again only when the reason changes or the
  // file was let in meanwhile. Both guarded by commit_lock.
  std::optional<core::SecretBytes> seal_key;
  std::map<std::string, std::string> kept_out_warned;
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
  // The batch holds no vault: nothing is recorded or committed by it until set_vault_path names
  // one (a restore's pull, which must find no commit of the vault's own before its own).
  void clear_vault_path();

 private:
  std::shared_ptr<GitShared> shared_;
};

// Creates the state and starts the detached thread "git-batch-flush" (a failed start is
// ignored). The clock is shared with the thread.
std::unique_ptr<GitState> new_git_state(
    std::shared_ptr<const core::Clock> clock = nullptr, bool start_thread = true);

// The key the commits seal with from now on (none: a page holding an unsealed block stays out
// of every commit until a key is held again).
void hold_seal_key(GitState& state, std::optional<core::SecretBytes> key);

// Records a change. When an older batch is still pending and its latest change is more than
// 5 s old, that batch is committed first and its result returned; otherwise none.
GitResult<std::optional<std::string>> commit_after_change(GitState& state, std::string_view message);

// Commits the pending batch now (none when nothing is pending). The batch stays pending when its
// commit fails, or waits: then the reason of the wait is the error.
GitResult<std::optional<std::string>> commit_locked(GitState& state);

// The one way a batch's files reach the history, under the commit lock: commit_all, unless the
// history is not ready for it (history_not_ready), when nothing is committed and `waiting` says
// why. A changed page holding a closed block that is not sealed yet (another program wrote it)
// is sealed in place first, through the page write, when the key is held, and the seal goes
// into this commit without a change of the batch's own; a page saved meanwhile, or any such
// page while no key is held, stays out of the commit (with one warning each) until the next.
// Any other file holding such a block, and every file with a block that has no closing line,
// stays out as it is, with one warning each, until what it holds changes.
struct BatchCommit {
  GitResult<std::optional<std::string>> made = std::optional<std::string>{};
  std::optional<std::string> waiting;
};
BatchCommit commit_batch(GitShared& shared, const std::filesystem::path& root,
                         const std::string& message);

// Records a change found on disk rather than made by a caller, under the default message:
// nothing when a batch is pending already (its commit takes the whole tree anyway) or the batch
// is of another vault than `root`.
void record_default_change(GitShared& shared, const std::filesystem::path& root);

// One cycle of the flush thread, without its 500 ms sleep: changes the page tree watch saw are
// recorded; after a vault was opened, a work tree that differs from HEAD is recorded as a change
// ("Untitled") when nothing is pending; then the pending batch is committed when its latest
// change is 5 whole seconds old or its first one 60 s, and a failed try's wait is over.
void git_batch_flush_tick(GitShared& shared);
void git_batch_flush_loop(std::shared_ptr<GitShared> shared);

}  // namespace sorvel
