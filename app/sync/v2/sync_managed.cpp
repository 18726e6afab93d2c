/*
 * Builds, swaps and tears down the sync engine of the open vault. ensure_sync_engine returns the
 * engine in the slot or, holding build_mutex, gathers the root, group key, sync state, account
 * credential and device identity, makes an engine from them and installs it with its auto-sync
 * task. Locks are taken in the order build_mutex, task_mutex, engine_mutex. A key lock may arrive
 * while a build is under way, so the builder notes the key-lock count before it copies the group
 * key, and install_if_kept compares it at the hand-over.
 */
#include "app/sync/v2/sync_managed.h"

#include "app/git/git_state.h"
#include "app/sync/v2/restore_keys.h"
#include "app/vault/vault_state.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "core/util/log.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace {

using core::SyncError;
using core::SyncResult;

constexpr std::string_view kSyncManagedLog = "sorvel_lib::commands::sync";

void delete_device_key(CredentialStore& store, std::string_view device_id) {
  (void)delete_keyring_entry(store, device_key_entry(device_id));
}

}  // namespace

SyncV2Managed::~SyncV2Managed() {
  std::unique_ptr<AutoSyncTask> task;
  {
    // The task is moved out under the lock but destroyed after it, so the wait for its loop does
    // not hold task_mutex.
    std::lock_guard lock(task_mutex);
    task = std::move(auto_sync_task);
  }
  task.reset();
}

CredentialStore& SyncV2Managed::credentials() {
  std::lock_guard lock(credentials_mutex_);
  // Made on first use. Callers use the reference after the lock is released, so it is good only
  // while this store stays in place or has another owner.
  if (!credentials_) credentials_ = make_secret_service_store();
  return *credentials_;
}

void SyncV2Managed::set_credentials(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(credentials_mutex_);
  credentials_ = std::move(store);
}

void SyncV2Managed::install(std::shared_ptr<SyncEngine> e, bool start_auto_sync) {
  std::lock_guard build(build_mutex);
  install_locked(std::move(e), start_auto_sync);
}

void SyncV2Managed::install_locked(std::shared_ptr<SyncEngine> e, bool start_auto_sync) {
  (void)install_if_kept(std::move(e), start_auto_sync, key_locks());
}

bool SyncV2Managed::install_if_kept(std::shared_ptr<SyncEngine> e, bool start_auto_sync,
                                    std::uint64_t key_locks_seen) {
  std::lock_guard task_lock(task_mutex);
  // forget_keys raises the count under task_mutex, which is held here too: either the change is
  // seen now, or the key lock comes later and finds this engine in the slot. A builder that read 3
  // and now meets 4 has its engine forget the group key and gets false.
  if (key_locks_.load() != key_locks_seen) {
    if (e) e->forget_group_key();
    return false;
  }
  bool running = false;
  if (auto_sync_task && auto_sync_task->engine() != e) {
    // A loop of another engine would sync this vault with a state of its own beside the
    // slot's: what it recorded (merge notices among it) the slot's engine would write over.
    running = true;
    auto_sync_task.reset();  // cancels it and waits for it to stop
  }
  {
    std::lock_guard lock(engine_mutex);
    engine = e;
  }
  // `running` carries auto-sync over to the new engine even when the caller did not ask for it. A
  // task already running for `e` is kept, and a null `e` starts none.
  if ((start_auto_sync || running) && !auto_sync_task && e)
    auto_sync_task = std::make_unique<AutoSyncTask>(std::move(e), sleeper, auto_sync_interval);
  return true;
}

void SyncV2Managed::close_engine_locked() {
  std::lock_guard task_lock(task_mutex);
  stop_engine_and_task(*this, auto_sync_task);
}

void SyncV2Managed::forget_keys() {
  std::shared_ptr<SyncEngine> e;
  std::unique_ptr<AutoSyncTask> task;
  {
    std::lock_guard task_lock(task_mutex);
    // Raised even when both slots are empty, as a build under way may already have copied the
    // group key.
    key_locks_.fetch_add(1);
    task = std::move(auto_sync_task);
    if (task) task->cancel();
    std::lock_guard lock(engine_mutex);
    e = std::move(engine);
  }
  // The key is forgotten before the wait for the loop below, so a slow stop does not delay it.
  // Both locks are free by now, and other callers can go on.
  if (e) e->forget_group_key();
  if (task) {
    task->engine()->forget_group_key();
    task.reset();
  }
}

std::shared_ptr<SyncEngine> SyncV2Managed::make_engine(const std::filesystem::path& root,
                                                       core::SecretBytes group_key,
                                                       const IdentityHandle& identity,
                                                       core::SyncStateV2 state) const {
  // Backend and transport each get a client of their own. Both read state.server_url, so they must
  // be made before `state` is moved into the engine.
  auto backend = std::make_shared<HostedBackend>(SyncApiClient(state.server_url, identity, client_options));
  auto transport = std::make_shared<SyncApiClient>(state.server_url, identity, client_options);
  return std::make_shared<SyncEngine>(root, std::move(group_key), std::move(backend), std::move(transport),
                                      std::move(state), git, clock);
}

SyncResult<std::filesystem::path> vault_root_of(VaultState& vault) {
  auto guard = vault.root_lock.lock();
  if (vault.root_lock.poisoned()) return std::unexpected(SyncError::other("lock poisoned"));
  if (!vault.vault_root) return std::unexpected(SyncError::not_configured());
  return *vault.vault_root;
}

void stop_engine_and_task(SyncV2Managed& sync, std::unique_ptr<AutoSyncTask>& task_slot_held) {
  // Moving the task out leaves the caller's slot empty, so a later install sees no task and can
  // start a new one.
  if (auto task = std::move(task_slot_held)) {
    task->cancel();
    task.reset();  // waits for the loop to stop, so that no write of it lands after this
  }
  // This drops only the slot's reference: a command that already took the engine keeps it alive
  // until it is done.
  std::lock_guard lock(sync.engine_mutex);
  sync.engine.reset();
}

SyncResult<nlohmann::json> read_settings_document(const std::filesystem::path& root) {
  auto text = core::read_whole_file(core::config_path(root));
  if (!text) return std::unexpected(SyncError::other("failed to read config: " + text.error().message));
  auto doc = core::parse_json(*text);
  if (!doc) return std::unexpected(SyncError::other("invalid config: " + doc.error().message));
  return std::move(*doc);
}

SyncResult<nlohmann::json> read_settings_strict(const std::filesystem::path& root) {
  auto text = core::read_whole_file(core::config_path(root));
  if (!text) return std::unexpected(SyncError::io(text.error().message));
  auto doc = core::parse_json(*text);
  if (!doc) return std::unexpected(SyncError::json(doc.error().message));
  return std::move(*doc);
}

SyncResult<IdentityHandle> ensure_device_identity(SyncV2Managed& sync, std::string_view account_credential,
                                                  std::string_view device_id, std::string_view server_url,
                                                  const std::filesystem::path& root) {
  CredentialStore& store = sync.credentials();
  auto identity = load_signing_identity(store, account_credential, device_id);
  if (!identity) return identity;
  // The usual case ends here, without a request to the service.
  if ((*identity)->has_device_key()) return identity;

  // The vault id is read before a key is created, so unusable settings leave no new key behind.
  auto settings = read_settings_document(root);
  if (!settings) return std::unexpected(settings.error());
  auto vault_id = settings->find("vault_id");
  if (!settings->is_object() || vault_id == settings->end() || !vault_id->is_string())
    return std::unexpected(SyncError::other("vault_id not set in config"));

  auto created = create_signing_identity(store, account_credential, device_id);
  if (!created) return std::unexpected(created.error());
  SyncApiClient client(server_url, created->identity, sync.client_options);
  auto outcome = client.register_device(device_name(), "linux", vault_id->get<std::string>(), created->public_key);
  if (outcome && std::holds_alternative<RegisterResponse>(*outcome)) {
    log::info(kSyncManagedLog, "[sync] device {} now signs with its own key", device_id);
    return std::move(created->identity);
  }
  // A key left here would make the next call return early at the has_device_key check, with an
  // identity the service never accepted.
  delete_device_key(store, device_id);
  if (outcome) return std::unexpected(SyncError::other("the server no longer knows this device; set up sync again"));
  if (outcome.error().kind == SyncError::Kind::DeviceNotRegistered)
    return std::unexpected(
        SyncError::other("this device's identity was replaced on the server; link again with your email code"));
  return std::unexpected(outcome.error());
}

SyncResult<std::shared_ptr<SyncEngine>> ensure_sync_engine(SyncV2Managed& sync, VaultState& vault) {
  if (!sync.needs_rebuild.load()) {
    std::lock_guard lock(sync.engine_mutex);
    if (sync.engine) return sync.engine;
  }
  // One builder at a time: callers that found no engine together (the sync settings ask for
  // status and usage at once) get the one the first of them built.
  std::lock_guard build(sync.build_mutex);
  // The exchange clears the request as it reads it, so one builder acts on it. If a later step
  // fails, the slot is already empty and the next call builds again.
  if (sync.needs_rebuild.exchange(false)) sync.close_engine_locked();
  {
    std::lock_guard lock(sync.engine_mutex);
    if (sync.engine) return sync.engine;
  }
  // Read before the group key is copied: a key lock after this point changes the count and the
  // install below is refused.
  const std::uint64_t key_locks = sync.key_locks();
  auto root = vault.vault_path();
  if (!root) return std::unexpected(SyncError::not_configured());
  auto group_key = vault.group_key();
  if (!group_key) return std::unexpected(SyncError::password_unlock_required());
  auto state = core::load_sync_state_v2(*root);
  if (!state) return std::unexpected(state.error());
  if (!*state) return std::unexpected(SyncError::not_configured());
  auto settings = read_settings_document(*root);
  if (!settings) return std::unexpected(settings.error());
  auto credential = account_token_from_config(*settings);
  if (!credential) return std::unexpected(credential.error());
  core::SecretString secret_credential = core::SecretString::take(*credential);

  auto identity = ensure_device_identity(sync, secret_credential.view(), (*state)->device_id,
                                         (*state)->server_url, *root);
  if (!identity) return std::unexpected(identity.error());
  if ((*state)->backend != "hosted")
    return std::unexpected(SyncError::other("unsupported sync backend: " + (*state)->backend));

  // Done only while the master key is held, and before the next statement moves the group key and
  // the state away. No result is checked, so the build goes on either way.
  if (auto master = vault.master_key()) {
    SyncApiClient client((*state)->server_url, *identity, sync.client_options);
    publish_restore_keys(client, *root, master->span(), group_key->span(), **state, sync.git.get());
  }
  auto engine = sync.make_engine(*root, std::move(*group_key), *identity, std::move(**state));
  // A key lock during the build gives the same error as finding no group key at the start.
  if (!sync.install_if_kept(engine, true, key_locks)) return std::unexpected(SyncError::password_unlock_required());
  log::info(kSyncManagedLog, "[sync] engine initialized lazily from sync.json");
  return engine;
}

}  // namespace sorvel
