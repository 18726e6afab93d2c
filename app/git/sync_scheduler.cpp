#include "app/git/sync_scheduler.h"

#include "app/git/outside_changes.h"
#include "core/util/log.h"

namespace sorvel {
namespace {

constexpr std::string_view kSyncSchedulerLog = "sorvel_lib::sync::scheduler";

// Under the sync state's lock.
void stop_worker(SyncState& sync) {
  {
    auto guard = sync.control->lock.lock();
    if (!sync.control->lock.poisoned()) sync.control->stop_requested = true;
  }
  if (sync.worker) {
    std::thread worker = std::move(*sync.worker);
    sync.worker.reset();
    if (worker.joinable()) worker.join();
  }
  sync.backend.reset();
  sync.target.reset();
}

// Zeroes and drops the key whatever state its lock is in; false when the lock was poisoned.
bool drop_key(KeySlot* slot) {
  if (slot == nullptr) return true;
  auto guard = slot->lock.lock();
  const bool ok = !slot->lock.poisoned();
  if (slot->key) {
    core::secure_zero(slot->key->data(), slot->key->size());
    slot->key.reset();
  }
  return ok;
}

// Zeroes both keys when the key lock ends, however it ends: a step that throws must not
// leave a key in memory.
class KeyZeroing {
 public:
  KeyZeroing(KeySlot* master, KeySlot* group) : master_(master), group_(group) {}
  ~KeyZeroing() { (void)finish(); }
  KeyZeroing(const KeyZeroing&) = delete;
  KeyZeroing& operator=(const KeyZeroing&) = delete;

  // Zeroes now (once); false when a key's lock was poisoned.
  bool finish() noexcept {
    if (!done_) {
      done_ = true;
      const bool master_ok = drop_key(master_);
      ok_ = drop_key(group_) && master_ok;
    }
    return ok_;
  }

 private:
  KeySlot* master_;
  KeySlot* group_;
  bool done_ = false;
  bool ok_ = false;
};

// One step of the key lock: a failure of one state's work is logged and the lock goes on.
template <class F>
void key_lock_step(std::string_view step, F&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    log::error(kSyncSchedulerLog, "[sync] key lock: {} failed: {}", step, e.what());
  } catch (...) {
    log::error(kSyncSchedulerLog, "[sync] key lock: {} failed", step);
  }
}

}  // namespace

std::string_view remote_sync_state_word(RemoteSyncState s) {
  switch (s) {
    case RemoteSyncState::Idle: return "idle";
    case RemoteSyncState::Pushing: return "pushing";
    case RemoteSyncState::Pulling: return "pulling";
    case RemoteSyncState::Error: return "error";
    case RemoteSyncState::Disabled: return "disabled";
  }
  return "disabled";
}

std::expected<void, SchedulerError> start_git_scheduler(SyncState& sync, std::string_view backend) {
  auto guard = sync.lock.lock();
  if (sync.lock.poisoned()) return std::unexpected(SchedulerError{"lock poisoned"});
  stop_worker(sync);
  if (backend == "hosted" || backend == "gdrive") {
    log::debug(kSyncSchedulerLog, "[sync] {} is the sync engine's; the git scheduler stays off",
               backend);
    return {};
  }
  if (backend == "disabled" || backend == "local_git") return {};
  return std::unexpected(SchedulerError{"sync backend not supported: " + std::string(backend)});
}

std::expected<void, SchedulerError> configure_sync_scheduler(
    std::string_view backend, const std::optional<std::string>& /*remote_url*/,
    std::optional<std::uint32_t> /*interval_secs*/, const VaultRoot& vault_root, SyncState& sync) {
  if (!vault_root) return std::unexpected(SchedulerError{"sync not configured"});
  return start_git_scheduler(sync, backend);
}

void stop_sync_scheduler(SyncState& sync) {
  auto guard = sync.lock.lock();
  if (!sync.lock.poisoned()) stop_worker(sync);
}

GitResult<void> flush_sync_on_quit(KeyLockStates& s) {
  KeyZeroing keys(s.master_key, s.group_key);
  key_lock_step("key-lock timer", [&] {
    if (s.key_lock_timer_running) s.key_lock_timer_running->store(false);
  });
  key_lock_step("pending approvals", [&] {
    if (s.refuse_pending_approvals) s.refuse_pending_approvals();
  });
  key_lock_step("secret-read limiter", [&] {
    if (s.clear_read_limiter) s.clear_read_limiter();
  });
  key_lock_step("inbox watcher", [&] {
    if (s.stop_inbox) s.stop_inbox();
  });

  if (s.sync != nullptr) {
    key_lock_step("sync flush", [&] {
      std::shared_ptr<RemoteSyncBackend> backend;
      std::string target;
      {
        auto guard = s.sync->lock.lock();
        if (!s.sync->lock.poisoned() && s.sync->backend && s.sync->target) {
          backend = s.sync->backend;
          target = *s.sync->target;
        }
      }
      if (backend) {
        log::info(kSyncSchedulerLog, "Sync: flushing on quit...");
        (void)backend->push(target);
      }
    });
    key_lock_step("sync scheduler", [&] { stop_sync_scheduler(*s.sync); });
  }

  if (s.git != nullptr) {
    key_lock_step("pending commit", [&] {
      GitShared& shared = s.git->shared();
      std::optional<std::filesystem::path> root;
      std::string message;
      {
        auto guard = shared.batch_lock.lock();
        if (!shared.batch_lock.poisoned()) {
          GitBatch& b = shared.batch;
          if (b.pending && b.vault_path && b.message) {
            root = b.vault_path;
            message = *b.message;
          }
          b = GitBatch{};
        }
      }
      // Nothing of the closed vault is asked for again.
      follow_work_tree(*s.git, nullptr);
      // A history that waits (a detached HEAD, say) gets nothing now either: what is on disk is
      // found by the work-tree check of the next opening.
      if (root) {
        BatchCommit tried = commit_batch(shared, *root, message);
        if (tried.waiting) log::warn("sorvel_lib::git::batch", "{}", *tried.waiting);
      }
      // The commits after the key lock seal nothing: a page another program leaves unsealed
      // waits out of history for the next unlock.
      hold_seal_key(*s.git, std::nullopt);
    });
  }

  key_lock_step("search index", [&] {
    if (s.close_search_index) s.close_search_index();
  });

  if (!keys.finish()) return std::unexpected(GitError::lock());
  return {};
}

}  // namespace sorvel
