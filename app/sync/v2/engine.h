#pragma once
// The sync engine of one open vault: its root, the group key that seals every bundle, the vault
// store and the sync calls of the service, and its copy of `sync.json` behind a mutex. Every
// change of the sync position is made to that copy under the mutex and written to `sync.json`
// while it is still held; the mutex is never held across a request.
//
// A push sends the commits after the last synced one as a sealed incremental bundle (or the
// whole history as a snapshot) with the next version number; on a version conflict it pulls once
// and tries once more. A pull opens and applies every newer version, acknowledges the last one
// and records the position and the merge notices. Both first check that this vault is the one
// the service holds. The operations block: commands run them on the blocking pool.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/sync/v2/api_client.h"
#include "app/sync/v2/hosted.h"
#include "core/crypto/aead.h"
#include "core/sync/merge.h"
#include "core/sync/sync_state.h"
#include "core/util/clock.h"
#include "core/util/secret.h"

namespace sorvel {

class GitState;

struct PushResult {
  std::uint64_t version = 0;
  std::string bundle_type;  // "none", "incremental" or "snapshot"
  std::uint64_t bytes_uploaded = 0;
};

struct SnapshotProgress {
  std::string_view phase;  // "clearing", "packing", "uploading", "recording"
  std::optional<std::uint64_t> bytes;
};
using SnapshotProgressFn = std::function<void(const SnapshotProgress&)>;

struct PullResult {
  std::vector<std::uint64_t> versions_applied;
  std::uint32_t commits_applied = 0;
  std::vector<std::string> conflicts;  // why a bundle was held back
  std::vector<core::MergeResolution> resolved;
};

// This vault's id and the server's, as the last failed identity check found them.
using VaultMismatchIds = std::pair<std::string, std::string>;

class SyncEngine {
 public:
  // `git` serialises applications with the vault's commits; the clock stamps merge notices.
  SyncEngine(std::filesystem::path vault_root, core::SecretBytes group_key,
             std::shared_ptr<SyncBackend> backend, std::shared_ptr<SyncCoordinator> transport,
             core::SyncStateV2 state, std::shared_ptr<GitState> git,
             std::shared_ptr<const core::Clock> clock = nullptr);
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  const std::filesystem::path& vault_root() const { return vault_root_; }

  // A copy of the group key; none once a key lock made the engine forget it, after which every
  // push and pull answers PasswordUnlockRequired without a request.
  std::optional<core::SecretBytes> group_key() const;
  bool holds_group_key() const;
  void forget_group_key();
  SyncBackend& backend() const { return *backend_; }
  SyncCoordinator& transport() const { return *transport_; }

  // Settings' vault id against `sync.json`'s and the manifest's; once passed, never again.
  core::SyncResult<void> verify_vault_identity();
  core::SyncError record_vault_mismatch(std::string this_vault, std::string server_vault);
  std::optional<VaultMismatchIds> vault_mismatch() const;

  core::SyncResult<PushResult> push();
  core::SyncResult<PushResult> push_once();
  core::SyncResult<PushResult> push_snapshot(const SnapshotProgressFn& progress);
  // Empties the service's copy, then pushes a snapshot as its version 1.
  core::SyncResult<PushResult> force_push(const SnapshotProgressFn& progress);
  // Takes in, with the key the service's copy is sealed with, what other devices sent since
  // this device's position, and writes the position to `sync.json`.
  using TakeIn = std::function<core::SyncResult<void>()>;
  // As force_push, for a password change: right before the reset the manifest is read again; a
  // version that came in since this device's position is taken in with `take_in` and the history
  // packed again, three tries at most, after which nothing is reset and the change fails.
  core::SyncResult<PushResult> replace_copy_taking_in(const TakeIn& take_in, const SnapshotProgressFn& progress);
  core::SyncResult<PullResult> pull();

  // Runs `f` on the state copy under its mutex.
  template <class F>
  auto with_state(F&& f) {
    std::lock_guard lock(state_mutex_);
    return f(state_);
  }
  core::SyncStateV2 state_copy() const {
    std::lock_guard lock(state_mutex_);
    return state_;
  }

 private:
  // A snapshot of the whole history, sealed, and the commit it was built to (empty for none).
  struct SealedSnapshot {
    std::string sealed;
    std::string tip;
  };
  core::SyncResult<SealedSnapshot> seal_snapshot();
  // Uploads it with `force_reset` as the version after this device's position and records it.
  core::SyncResult<PushResult> upload_snapshot(const SealedSnapshot& snapshot, const SnapshotProgressFn& progress);
  // Adds one notice per resolution, stamped once, and writes them; the position stays.
  core::SyncResult<void> record_merge_notices(std::uint64_t version,
                                              const std::vector<core::MergeResolution>& resolutions);
  // Records a position under the state mutex and writes it.
  core::SyncResult<void> record_position(std::uint64_t version, std::optional<std::string> commit);
  // Reads `sync.json` again, after another engine of this vault changed it.
  core::SyncResult<void> reload_state();
  core::SyncResult<PushResult> replace_copy(const SnapshotProgressFn& progress, const TakeIn* take_in);

  std::filesystem::path vault_root_;
  mutable std::mutex key_mutex_;
  std::optional<core::SecretBytes> group_key_;  // guarded by key_mutex_
  std::shared_ptr<SyncBackend> backend_;
  std::shared_ptr<SyncCoordinator> transport_;
  mutable std::mutex state_mutex_;
  core::SyncStateV2 state_;  // guarded by state_mutex_
  mutable std::mutex mismatch_mutex_;
  std::optional<VaultMismatchIds> vault_mismatch_;  // guarded by mismatch_mutex_
  std::atomic<bool> identity_verified_{false};
  // The version this engine's own last push became (0 for none): should the manifest list it
  // under another device later, another device's reset replaced it.
  std::atomic<std::uint64_t> pushed_here_{0};
  std::shared_ptr<GitState> git_;
  std::shared_ptr<const core::Clock> clock_;
};

// The account credential of the parsed settings ("account_token not set in config").
core::SyncResult<std::string> account_token_from_config(const nlohmann::json& settings);

// The first four bytes of SHA-256 of the key, as eight lowercase hex digits.
std::string key_fingerprint(core::ByteView key);

}  // namespace sorvel
