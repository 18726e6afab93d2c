#pragma once
// SyncV2Managed, the managed state of hosted sync: the open vault's engine and its auto-sync
// task, each behind its own lock (held only to read or swap the slot; where both are taken, the
// task's first), and the rebuild flag that unlocking and a password change set. The engine is
// built on first use from `sync.json`, the settings and the keys held in VaultState; building it
// makes sure the device still has a device key the service knows, publishes the restore keys and
// starts the auto-sync task.
//
// Every operation here blocks (credential store, requests, git): callers on the async runtime
// run them on the blocking pool.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/sync/v2/api_client.h"
#include "app/sync/v2/auto_sync.h"
#include "app/sync/v2/engine.h"
#include "app/vault/credential_store.h"
#include "app/vault/sleeper.h"
#include "core/util/clock.h"

namespace sorvel {

class GitState;
struct VaultState;

struct SyncV2Managed {
  SyncV2Managed() = default;
  ~SyncV2Managed();  // cancels the auto-sync task and waits for it
  SyncV2Managed(const SyncV2Managed&) = delete;
  SyncV2Managed& operator=(const SyncV2Managed&) = delete;

  // Held while an engine is built and put in place (the lazy start, the set-ups, the restores)
  // or taken away (turning sync off), so that a vault has one engine: a second builder waits,
  // then finds the first one's engine. Taken before the two slot locks and never while one of
  // them is held. The key lock does not take it: a restore holds it while it stops the timer
  // threads of the vault it closes, the key-lock thread among them.
  std::mutex build_mutex;
  std::mutex engine_mutex;
  std::shared_ptr<SyncEngine> engine;  // guarded by engine_mutex
  std::mutex task_mutex;
  std::unique_ptr<AutoSyncTask> auto_sync_task;  // guarded by task_mutex
  std::atomic<bool> needs_rebuild{false};
  // A set-up, verification or restore of hosted sync under way: a second one is refused, so two
  // never interleave their `sync.json` writes and engine hand-overs.
  std::atomic<bool> setting_up{false};

  // What the engines built here work with, set at start-up (tests set their own).
  std::shared_ptr<GitState> git;  // the vault's commit lock
  SyncClientOptions client_options;
  std::shared_ptr<Sleeper> sleeper = SystemSleeper::instance();
  std::chrono::seconds auto_sync_interval = kAutoSyncInterval;
  std::shared_ptr<const core::Clock> clock;  // none: the system clock

  // The OS credential store (the Secret Service, opened on first use) unless one was set.
  CredentialStore& credentials();
  void set_credentials(std::shared_ptr<CredentialStore> store);

  // Puts `e` in the engine slot, replacing any engine there. The auto-sync task always runs
  // the slot's engine: a task of another engine is stopped, and one for `e` started when asked
  // for or when one ran. `install` takes `build_mutex`; `install_locked` is for its holder.
  void install(std::shared_ptr<SyncEngine> e, bool start_auto_sync);
  void install_locked(std::shared_ptr<SyncEngine> e, bool start_auto_sync);
  // Stops the auto-sync task (waiting for it) and empties the engine slot; the caller holds
  // `build_mutex`.
  void close_engine_locked();
  // The key lock: the engine and its task go, and the engine forgets its group key, so that a
  // command still holding it sends nothing either. The next password unlock builds anew; an
  // engine whose build began before the key lock is not put in place (see install_if_kept).
  void forget_keys();
  // The count of key locks so far, read by a builder before it copies the keys.
  std::uint64_t key_locks() const { return key_locks_.load(); }
  // install_locked, unless a key lock came after `key_locks_seen` was read; false then.
  bool install_if_kept(std::shared_ptr<SyncEngine> e, bool start_auto_sync, std::uint64_t key_locks_seen);
  // Builds an engine for a vault and server from a state this device has just written.
  std::shared_ptr<SyncEngine> make_engine(const std::filesystem::path& root, core::SecretBytes group_key,
                                          const IdentityHandle& identity, core::SyncStateV2 state) const;

 private:
  std::atomic<std::uint64_t> key_locks_{0};  // changed under task_mutex
  std::mutex credentials_mutex_;
  std::shared_ptr<CredentialStore> credentials_;  // guarded by credentials_mutex_
};

// The engine of the open vault, built when there is none (or when a rebuild was asked for).
core::SyncResult<std::shared_ptr<SyncEngine>> ensure_sync_engine(SyncV2Managed& sync, VaultState& vault);

// This device's identity with a device key; registers the device again with a new key when the
// credential store has none, removing that key again when the registration fails.
core::SyncResult<IdentityHandle> ensure_device_identity(SyncV2Managed& sync, std::string_view account_credential,
                                                        std::string_view device_id,
                                                        std::string_view server_url,
                                                        const std::filesystem::path& vault_root);

// The open vault's root: "lock poisoned" when its lock is, NotConfigured with no vault open.
core::SyncResult<std::filesystem::path> vault_root_of(VaultState& vault);

// Stops the auto-sync task (waiting for it) and drops the engine. The caller holds
// `task_mutex`, so that no task starts again until it lets go.
void stop_engine_and_task(SyncV2Managed& sync, std::unique_ptr<AutoSyncTask>& task_slot_held);

// `.zuzovidodod/config.json` as a generic JSON document ("failed to read config: {}",
// "invalid config: {}").
core::SyncResult<nlohmann::json> read_settings_document(const std::filesystem::path& vault_root);
// The same document with the settings' failures as Io and Json errors.
core::SyncResult<nlohmann::json> read_settings_strict(const std::filesystem::path& vault_root);

}  // namespace sorvel
