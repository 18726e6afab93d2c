#pragma once
// VaultState, the managed state of the open vault: its root, the master key and the hosted-sync
// group key while they are held, the two activity stamps the lock timers watch, the timers' run
// flags, the failed-unlock throttle and the vault's background threads. Every part has its own
// lock (or is atomic) and every operation holds one lock at a time, for the copy or the store.
//
// A poisoned lock (its holder failed) is never passed on: readers see none, and writers answer
// "internal lock error". Key material leaves only as copies, which are SecretBytes.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/git/poison_mutex.h"
#include "app/git/sync_scheduler.h"
#include "app/vault/open_lock.h"
#include "app/vault/sleeper.h"
#include "app/vault/unlock_throttle.h"
#include "app/vault/vault_timers.h"
#include "core/util/clock.h"
#include "core/util/secret.h"
#include "core/vault/vault_error.h"

namespace sorvel {

class PageListCache;
class PageTreeWatch;
namespace ssh_agent {
class SshKeyCache;
}
namespace passkeys {
class PasskeyPageIndex;
}

// A key buffer behind its own lock, shared by the state and its threads.
using SecretCell = std::shared_ptr<KeySlot>;

// Seconds since the epoch of the last activity; 0 = none recorded. Every request of the local
// API stamps it, so it is one atomic word rather than a lock its threads would queue on.
struct ActivityStamp {
  std::atomic<std::uint64_t> secs{0};
  std::uint64_t read() const { return secs.load(std::memory_order_relaxed); }
};

// How the vault's threads and long commands reach the interface: an event name and its JSON
// payload (null for the events that carry none; "import-progress", "consolidate-progress" and
// "vault-identity-progress" carry their progress object).
using VaultEventSink = std::function<void(std::string_view event, const nlohmann::json& payload)>;
// The same for events without a payload (sent with null).
using VaultEventRelay = std::function<void(std::string_view event)>;

struct VaultState {
  explicit VaultState(std::shared_ptr<const core::Clock> clock = nullptr,
                      std::shared_ptr<Sleeper> sleeper = nullptr);
  ~VaultState();  // stops the threads; the key cells are zeroed as they go
  VaultState(const VaultState&) = delete;
  VaultState& operator=(const VaultState&) = delete;

  // A copy of the root; none when no vault is open or the lock is poisoned.
  std::optional<std::filesystem::path> vault_path() const;
  // Copies of the keys; none when not held or the cell's lock is poisoned.
  std::optional<core::SecretBytes> master_key() const;
  std::optional<core::SecretBytes> group_key() const;
  // Stores the current wall-clock second (0 before 1970) in the stamp.
  void touch(ActivityStamp& stamp) const;
  // The stores of the opening commands: the old value is zeroed first; Lock when poisoned.
  core::VaultResult<void> store_master_key(core::SecretBytes key);
  core::VaultResult<void> store_group_key(core::SecretBytes key);
  core::VaultResult<void> set_root(const std::filesystem::path& root);

  // The interface sink of the timer threads and commands; set by the window shell, cleared
  // before it ends. Without a sink events go nowhere.
  void set_event_sink(VaultEventSink sink);
  void emit(std::string_view event) const;  // payload null
  void emit(std::string_view event, const nlohmann::json& payload) const;
  // Emit through the sink as it is at each call, for a thread or task that may outlive this
  // state: events without a payload, and events with one.
  VaultEventRelay event_relay() const;
  VaultEventSink payload_event_relay() const;

  const core::Clock& clock() const { return *clock_; }
  const std::shared_ptr<const core::Clock>& clock_ptr() const { return clock_; }
  Sleeper& sleeper() const { return *sleeper_; }

  mutable SharedPoisonMutex root_lock;              // shared by the readers that copy the root out
  std::optional<std::filesystem::path> vault_root;  // guarded by root_lock
  SecretCell master_key_cell = std::make_shared<KeySlot>();
  SecretCell group_key_cell = std::make_shared<KeySlot>();
  ActivityStamp last_ui_activity;
  ActivityStamp last_api_activity;
  std::atomic<bool> auto_lock_armed{false};
  std::atomic<bool> key_lock_armed{false};

 private:
  std::shared_ptr<const core::Clock> clock_;
  std::shared_ptr<Sleeper> sleeper_;
  struct SinkSlot {
    std::mutex mutex;
    VaultEventSink sink;  // guarded by mutex
  };
  std::shared_ptr<SinkSlot> sink_ = std::make_shared<SinkSlot>();
  mutable std::shared_mutex tree_watch_mutex_;
  mutable std::shared_ptr<PageTreeWatch> tree_watch_;  // guarded by tree_watch_mutex_

 public:
  UnlockThrottle unlock_throttle;
  // What was read per page file for the page list, reused while a file is unchanged.
  std::shared_ptr<PageListCache> page_list_cache;
  // What the SSH agent read of each page for its key list; emptied whenever the keys are
  // opened or dropped, so it never outlives the key it was read with.
  std::shared_ptr<ssh_agent::SshKeyCache> ssh_key_cache;
  // Which page files are passkey pages, for the sign-ins; emptied with the SSH key cache.
  std::shared_ptr<passkeys::PasskeyPageIndex> passkey_index;
  // The watch of the open vault's page tree that every service keeping what it read of pages
  // shares: made at its first use, made anew for another root, none while no vault is open.
  std::shared_ptr<PageTreeWatch> tree_watch() const;
  void drop_tree_watch();
  // The claim on the open vault against other Sorvel processes: taken by the unlock, kept over a
  // key lock, freed when another vault is opened, the vault is closed or the state ends.
  VaultOpenClaim open_claim;
  VaultThreads threads;  // last, so it stops before anything it uses goes
};

// Whether `folder` holds `.zuzovidodod/vault.key`; tightens `.zuzovidodod` to the owner.
// NotFound with the folder's text, or Io.
core::VaultResult<void> require_vault_key_file(const std::filesystem::path& folder);

// The hosted-sync group key of a password: Argon2id under a salt made from the vault id.
core::SecretBytes group_key_for_password(std::string_view password, std::string_view group_id);

// Unicode scalar values of a UTF-8 text.
std::size_t count_scalar_values(std::string_view text);

}  // namespace sorvel
