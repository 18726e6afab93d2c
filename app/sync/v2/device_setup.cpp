/*
 * Registers this computer with the hosted sync service for one vault, undoes that set-up locally,
 * and lists or removes the account's devices. Set-up either finishes within setup_hosted_sync or
 * returns a SetupPending, whose values the caller passes to verify_device_registration with the
 * e-mailed code. Both ways end alike: the sync state is written, then an engine is made with the
 * vault's group key and installed. Shared state sits in SyncV2Managed, where the engine is checked
 * under its mutex and a flag admits one set-up at a time.
 */
#include "app/sync/v2/device_setup.h"

#include "app/sync/v2/account_link.h"
#include "app/sync/v2/hosted.h"
#include "app/sync/v2/sync_managed.h"
#include "app/vault/vault_state.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "core/util/encoding.h"
#include "core/util/log.h"
#include "core/vault/settings_file.h"

namespace sorvel {

using core::SyncError;
using core::SyncResult;

namespace {

constexpr std::string_view kDeviceSetupLog = "sorvel_lib::commands::sync";

// Gives none for a document that is not an object, a missing member and a member of another type
// alike, so callers have a single case to handle.
std::optional<std::string> device_setup_string_member(const nlohmann::json& doc, const char* key) {
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Marks a set-up under way for its lifetime; `held()` is false when another one runs.
class SetupGuard {
 public:
  // The exchange sets the flag and returns its old value in one step. The first guard gets false
  // and holds; a second one gets true and does not, even when both arrive together.
  explicit SetupGuard(SyncV2Managed& sync) : sync_(sync), held_(!sync.setting_up.exchange(true)) {}
  ~SetupGuard() {
    // Only the holder clears the flag. If a refused guard did so too, it would open the way for a
    // third set-up while the first is still running.
    if (held_) sync_.setting_up.store(false);
  }
  SetupGuard(const SetupGuard&) = delete;
  SetupGuard& operator=(const SetupGuard&) = delete;
  bool held() const { return held_; }

 private:
  SyncV2Managed& sync_;
  bool held_;
};

// A signed client for the vault's `sync.json`, with the settings' account credential and this
// device's stored key (the devices commands, which do not use the engine).
SyncResult<SyncApiClient> devices_client(SyncV2Managed& sync, VaultState& vault) {
  auto root = vault_root_of(vault);
  if (!root) return std::unexpected(root.error());
  auto state = core::load_sync_state_v2(*root);
  if (!state) return std::unexpected(state.error());
  // Without a sync state there is no device id to sign as and no server to ask.
  if (!*state) return std::unexpected(SyncError::not_configured());
  auto settings = read_settings_strict(*root);
  if (!settings) return std::unexpected(settings.error());
  auto credential = account_token_from_config(*settings);
  if (!credential) return std::unexpected(SyncError::other("no account credential is set for this vault"));
  core::SecretString secret = core::SecretString::take(*credential);
  // The device id from the sync state selects the stored key, so these requests are signed as the
  // device that was registered for this vault.
  auto identity = load_signing_identity(sync.credentials(), secret.view(), (*state)->device_id);
  if (!identity) return std::unexpected(identity.error());
  return SyncApiClient((*state)->server_url, *identity, sync.client_options);
}

}  // namespace

// Second half of a registration that was put on hold. The device id must be the one
// setup_hosted_sync answered with, because the device key is stored under it.
SyncResult<RegisterResponse> verify_device_registration(SyncV2Managed& sync, VaultState& vault,
                                                        std::string_view pending_device_id,
                                                        std::string_view code, std::string_view device_id,
                                                        std::string_view backend,
                                                        std::string_view server_url) {
  {
    // The lock covers just this look at the engine and is released before the key store and
    // network work. Until the end of the call the guard below keeps other set-ups out.
    std::lock_guard lock(sync.engine_mutex);
    if (sync.engine) return std::unexpected(SyncError::other("sync v2 already configured"));
  }
  SetupGuard setting_up(sync);
  if (!setting_up.held()) return std::unexpected(SyncError::other("a sync set-up is already under way"));
  auto root = vault_root_of(vault);
  if (!root) return std::unexpected(root.error());
  auto settings = read_settings_strict(*root);
  if (!settings) return std::unexpected(settings.error());
  auto credential = account_token_from_config(*settings);
  if (!credential) return std::unexpected(credential.error());
  core::SecretString secret_credential = core::SecretString::take(*credential);
  std::optional<std::string> vault_id;
  // A missing vault id is accepted here and leaves the state without one, whereas
  // setup_hosted_sync refuses to start.
  if (auto it = settings->find("vault_id"); settings->is_object() && it != settings->end() && it->is_string())
    vault_id = it->get<std::string>();

  CredentialStore& store = sync.credentials();
  auto identity = load_signing_identity(store, secret_credential.view(), device_id);
  if (!identity) return std::unexpected(identity.error());
  // The key stored when set-up began is used again. Only when none is found under this id is a new
  // one made, and its public key then goes out with the code.
  if (!(*identity)->has_device_key()) {
    auto created = create_signing_identity(store, secret_credential.view(), device_id);
    if (!created) return std::unexpected(created.error());
    *identity = std::move(created->identity);
  }
  auto public_key = (*identity)->public_key();
  if (!public_key) return std::unexpected(public_key.error());
  SyncApiClient client(server_url, *identity, sync.client_options);
  auto reply = client.verify_device(pending_device_id, code, *public_key);
  if (!reply) return std::unexpected(reply.error());

  core::SyncStateV2 state;
  state.backend = std::string(backend);
  state.group_id = reply->group_id;
  state.device_id = std::string(device_id);
  state.server_url = std::string(server_url);
  state.vault_id = vault_id;
  // Written only once the service has accepted the code, so a refused code leaves no new sync
  // state behind.
  if (auto w = core::write_sync_state(*root, state); !w) return std::unexpected(w.error());
  auto group_key = vault.group_key();
  // The device is registered and the state written by now; a missing group key only keeps the
  // engine from being built in this call.
  if (!group_key) return std::unexpected(SyncError::password_unlock_required());
  sync.install(sync.make_engine(*root, std::move(*group_key), *identity, std::move(state)), false);
  log::info("sorvel_lib::commands::sync", "[sync] engine initialized after OTP verification");
  // The caller gets the id this device signs with and has stored, whatever id the reply named.
  reply->device_id = std::string(device_id);
  return std::move(*reply);
}

SyncResult<SetupOutcome> setup_hosted_sync(SyncV2Managed& sync, VaultState& vault, std::string_view backend,
                                           std::string_view server_url,
                                           const std::optional<std::string>& linked_device_id) {
  {
    std::lock_guard lock(sync.engine_mutex);
    if (sync.engine) return std::unexpected(SyncError::other("sync v2 already configured — disable first"));
  }
  SetupGuard setting_up(sync);
  if (!setting_up.held()) return std::unexpected(SyncError::other("a sync set-up is already under way"));
  auto root = vault_root_of(vault);
  if (!root) return std::unexpected(root.error());
  auto settings = read_settings_strict(*root);
  if (!settings) return std::unexpected(settings.error());
  // Checked before any key is made or request sent, since the registration has to name the vault.
  auto vault_id = device_setup_string_member(*settings, "vault_id");
  if (!vault_id) return std::unexpected(SyncError::other("vault_id not set in config"));
  auto credential = account_token_from_config(*settings);
  if (!credential) return std::unexpected(credential.error());
  core::SecretString secret = core::SecretString::take(*credential);

  CredentialStore& store = sync.credentials();
  // The computer a sign-in linked is already one of the account's devices: it registers for
  // the vault under that id and key, so that the account lists it once.
  std::optional<CreatedIdentity> linked;
  // An empty linked id counts as none. An id with no device key in the store is not reused either:
  // linked stays empty, and a new id and key are made below.
  if (linked_device_id && !linked_device_id->empty()) {
    auto stored = load_signing_identity(store, secret.view(), *linked_device_id);
    if (!stored) return std::unexpected(stored.error());
    if ((*stored)->has_device_key()) {
      auto public_key = (*stored)->public_key();
      if (!public_key) return std::unexpected(public_key.error());
      linked = CreatedIdentity{*stored, **public_key};
    }
  }
  const bool reusing = linked.has_value();
  const std::string device_id = reusing ? *linked_device_id : new_device_id();
  // Both branches give the same type, so the code below need not know whether the key was found or
  // made; only the clean-up after a failed registration asks again.
  auto created = reusing ? SyncResult<CreatedIdentity>(std::move(*linked))
                         : create_signing_identity(store, secret.view(), device_id);
  if (!created) return std::unexpected(created.error());
  SyncApiClient client(server_url, created->identity, sync.client_options);
  auto outcome = client.register_device(device_name(), "linux", *vault_id, created->public_key);
  // After a failed registration nothing refers to a freshly made id, so its key is deleted. The
  // result of that deletion is dropped so that the caller sees the registration error.
  if (!outcome) {
    // A key this set-up did not make still serves the linked device.
    if (!reusing) (void)delete_keyring_entry(store, device_key_entry(device_id));
    return std::unexpected(outcome.error());
  }
  // On hold, neither sync state nor engine exists yet. The key stays in the store, because
  // verify_device_registration loads it by the device id returned here.
  if (auto* pending = std::get_if<RegisterPendingResponse>(&*outcome))
    return SetupPending{std::move(*pending), device_id, std::string(backend), std::string(server_url)};

  RegisterResponse registered = std::get<RegisterResponse>(std::move(*outcome));
  core::SyncStateV2 state;
  state.backend = std::string(backend);
  state.group_id = registered.group_id;
  state.device_id = device_id;
  state.server_url = std::string(server_url);
  state.vault_id = *vault_id;
  // The state goes to disk before it is moved into the engine below; after that move the local
  // copy must not be used.
  if (auto w = core::write_sync_state(*root, state); !w) return std::unexpected(w.error());
  auto group_key = vault.group_key();
  if (!group_key) return std::unexpected(SyncError::password_unlock_required());
  sync.install(sync.make_engine(*root, std::move(*group_key), created->identity, std::move(state)), false);
  log::info(kDeviceSetupLog, "[sync] engine initialized after re-registration");
  registered.device_id = device_id;
  return registered;
}

SyncResult<void> disable_hosted_sync(SyncV2Managed& sync, VaultState& vault) {
  std::lock_guard build(sync.build_mutex);  // no engine built meanwhile comes back after it
  // The engine is closed before its device key and state file go away, so it is not left running
  // without them.
  sync.close_engine_locked();
  auto root = vault_root_of(vault);
  if (!root) return std::unexpected(root.error());
  // The state names the device id under which the key is stored, so it has to be read before the
  // file is removed. A state that is absent or cannot be read skips the key, and a failed deletion
  // is only logged; neither stops the switch-off.
  if (auto state = core::load_sync_state_v2(*root); state && *state) {
    if (auto d = delete_keyring_entry(sync.credentials(), device_key_entry((*state)->device_id)); !d)
      log::warn(kDeviceSetupLog, "[sync] device key not removed from the keychain: {}",
                d.error().message());
  }
  const std::filesystem::path file = core::sync_state_path(*root);
  std::error_code ec;
  // A file that is already gone counts as success, so sync can be disabled twice in a row.
  if (std::filesystem::exists(file, ec) && !std::filesystem::remove(file, ec))
    return std::unexpected(SyncError::io(ec.message()));
  return {};
}

SyncResult<std::vector<SyncDeviceInfo>> list_sync_devices(SyncV2Managed& sync, VaultState& vault) {
  auto client = devices_client(sync, vault);
  if (!client) return std::unexpected(client.error());
  auto reply = client->send("GET", "/api/v2/devices", "", "");
  if (!reply) return std::unexpected(reply.error());
  if (!is_success(*reply)) return std::unexpected(reply_error(*reply));
  auto doc = core::parse_json(reply->body);
  if (!doc) return std::unexpected(SyncError::http(doc.error().message));
  // Stays null when the reply is not an object or has no "devices" member; read_value then decides
  // whether that can be read as a list.
  nlohmann::json devices;
  if (doc->is_object())
    if (auto it = doc->find("devices"); it != doc->end()) devices = *it;
  std::vector<SyncDeviceInfo> out;
  if (auto e = core::read_value(devices, out)) return std::unexpected(SyncError::other("devices parse error: " + *e));
  return out;
}

SyncResult<void> remove_sync_device(SyncV2Managed& sync, VaultState& vault, std::string_view device_id) {
  // Dots are not changed by percent-encoding, and URL handling resolves such segments: ".." would
  // turn /api/v2/devices/.. into /api/v2/. An empty id would address the device list itself
  // instead of one device.
  if (device_id.empty() || device_id == "." || device_id == "..")
    return std::unexpected(SyncError::other("not a device id: \"" + std::string(device_id) + "\""));
  auto client = devices_client(sync, vault);
  if (!client) return std::unexpected(client.error());
  // Encoding keeps the id within one path segment: a/b becomes a%2Fb. The encoded path is the one
  // that gets signed as well as sent.
  auto reply = client->send("DELETE", "/api/v2/devices/" + core::percent_encode_component(device_id), "", "");
  if (!reply) return std::unexpected(reply.error());
  if (!is_success(*reply)) return std::unexpected(reply_error(*reply));
  return {};
}

}  // namespace sorvel
