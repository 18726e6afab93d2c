/*
 * Copies the root and the keys in and out under their locks, hands out one shared watch of the
 * page tree, and passes events to a sink that can be swapped while threads run. The free functions
 * serve the opening of a vault: they check its key file, derive the group key and measure a text
 * in characters.
 */
#include "app/vault/vault_state.h"

#include <sys/stat.h>

#include "app/pages/listing.h"
#include "app/pages/passkeys/passkey_store.h"
#include "app/pages/tree_watch.h"
#include "app/ssh_keys/keys.h"
#include "core/crypto/sealed.h"
#include "core/util/json.h"
#include "core/util/log.h"

namespace sorvel {
namespace fs = std::filesystem;
using core::VaultError;
using core::VaultResult;

namespace {

// Clones while the shared lock is held, so a store cannot replace the buffer halfway through the
// copy. The poison flag is read after the lock is taken, as a holder may fail while this call
// waits.
std::optional<core::SecretBytes> copy_key(const SecretCell& cell) {
  auto guard = cell->lock.lock_shared();
  if (cell->lock.poisoned() || !cell->key) return std::nullopt;
  return cell->key->clone();
}

VaultResult<void> store_key(const SecretCell& cell, core::SecretBytes key) {
  auto guard = cell->lock.lock();
  if (cell->lock.poisoned()) return std::unexpected(VaultError::lock());
  cell->key.reset();
  cell->key.emplace(std::move(key));
  return {};
}

}  // namespace

// The throttle gets `clock_`, since the parameter has been moved from by then. This relies on
// `clock_` being declared before `unlock_throttle`: members are initialised in declaration order.
VaultState::VaultState(std::shared_ptr<const core::Clock> clock, std::shared_ptr<Sleeper> sleeper)
    : clock_(core::or_system_clock(std::move(clock))),
      sleeper_(sleeper ? std::move(sleeper) : SystemSleeper::instance()),
      unlock_throttle(clock_),
      page_list_cache(std::make_shared<PageListCache>()),
      ssh_key_cache(std::make_shared<ssh_agent::SshKeyCache>()),
      passkey_index(std::make_shared<passkeys::PasskeyPageIndex>()) {}

// The threads stop first because their loops use this state by reference. The keys are then
// dropped explicitly, as the cells are shared and another holder could keep a slot alive.
VaultState::~VaultState() {
  threads.stop_all();
  for (const SecretCell* cell : {&master_key_cell, &group_key_cell}) {
    auto guard = (*cell)->lock.lock();
    if (!(*cell)->lock.poisoned()) (*cell)->key.reset();
  }
}

std::optional<fs::path> VaultState::vault_path() const {
  auto guard = root_lock.lock_shared();
  if (root_lock.poisoned()) return std::nullopt;
  return vault_root;
}

std::shared_ptr<PageTreeWatch> VaultState::tree_watch() const {
  // Read before the watch mutex is taken, so the two locks are never nested.
  auto root = vault_path();
  if (root) {
    // Once made, the watch is only handed out: the readers share the lock.
    std::shared_lock lock(tree_watch_mutex_);
    if (tree_watch_ && tree_watch_->root() == *root) return tree_watch_;
  }
  std::lock_guard lock(tree_watch_mutex_);
  if (!root) {
    tree_watch_.reset();
    return nullptr;
  }
  // Checked again: between the shared and the exclusive lock another thread may have made the
  // watch.
  if (!tree_watch_ || tree_watch_->root() != *root) {
    tree_watch_.reset();  // its instance goes before the next is taken
    tree_watch_ = std::make_shared<PageTreeWatch>(*root);
  }
  return tree_watch_;
}

void VaultState::drop_tree_watch() {
  std::lock_guard lock(tree_watch_mutex_);
  tree_watch_.reset();
}

std::optional<core::SecretBytes> VaultState::master_key() const { return copy_key(master_key_cell); }
std::optional<core::SecretBytes> VaultState::group_key() const { return copy_key(group_key_cell); }

void VaultState::touch(ActivityStamp& stamp) const {
  const std::int64_t now = clock_->now().secs;
  // A clock before 1970 gives 0, which the timers read as no activity. Relaxed order is enough, as
  // the stamp publishes no other data.
  const std::uint64_t secs = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  // Within a second the stamp is already right: no write to a line every thread reads.
  if (stamp.secs.load(std::memory_order_relaxed) != secs)
    stamp.secs.store(secs, std::memory_order_relaxed);
}

VaultResult<void> VaultState::store_master_key(core::SecretBytes key) {
  return store_key(master_key_cell, std::move(key));
}
VaultResult<void> VaultState::store_group_key(core::SecretBytes key) {
  return store_key(group_key_cell, std::move(key));
}

VaultResult<void> VaultState::set_root(const fs::path& root) {
  auto guard = root_lock.lock();
  if (root_lock.poisoned()) return std::unexpected(VaultError::lock());
  vault_root = root;
  return {};
}

void VaultState::set_event_sink(VaultEventSink sink) {
  std::lock_guard lock(sink_->mutex);
  sink_->sink = std::move(sink);
}

void VaultState::emit(std::string_view event) const { emit(event, nlohmann::json(nullptr)); }

void VaultState::emit(std::string_view event, const nlohmann::json& payload) const {
  // The sink runs with the mutex held, so once `set_event_sink` returns, the old sink is no longer
  // running. In turn a sink must not emit or replace itself, which would block on this mutex.
  std::lock_guard lock(sink_->mutex);
  if (sink_->sink) sink_->sink(event, payload);
}

VaultEventRelay VaultState::event_relay() const {
  // Captures the slot and not `this`, which keeps the relay usable after the state is gone.
  return [slot = sink_](std::string_view event) {
    std::lock_guard lock(slot->mutex);
    if (slot->sink) slot->sink(event, nlohmann::json(nullptr));
  };
}

VaultEventSink VaultState::payload_event_relay() const {
  return [slot = sink_](std::string_view event, const nlohmann::json& payload) {
    std::lock_guard lock(slot->mutex);
    if (slot->sink) slot->sink(event, payload);
  };
}

VaultResult<void> require_vault_key_file(const fs::path& folder) {
  struct stat st {};
  const fs::path dir = folder / ".zuzovidodod";
  // Whatever makes this `stat` fail, a missing file or a denied folder, is answered as not found.
  if (::stat((dir / "vault.key").c_str(), &st) != 0)
    return std::unexpected(VaultError::not_found(folder.string()));
  if (::stat(dir.c_str(), &st) != 0)
    return std::unexpected(VaultError::io(std::error_code(errno, std::generic_category()).message()));
  // A directory needs its execute bit, or the key file in it could not be reached.
  const mode_t mode = S_ISDIR(st.st_mode) ? 0700 : 0600;
  if (::chmod(dir.c_str(), mode) != 0)
    return std::unexpected(VaultError::io(std::error_code(errno, std::generic_category()).message()));
  return {};
}

core::SecretBytes group_key_for_password(std::string_view password, std::string_view group_id) {
  auto key = core::derive_sync_group_key(password, group_id);
  SORVEL_INVARIANT(key.has_value(), "group key derivation should not fail with valid inputs");
  return std::move(*key);
}

std::size_t count_scalar_values(std::string_view text) {
  std::size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): in E2 82 AC only E2 counts,
  // giving 1. The text is not validated.
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace sorvel
