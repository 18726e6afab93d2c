#include "app/sync/v2/device_setup.h"

#include "app/sync/v2/sync_managed.h"
#include "app/vault/vault_state.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "core/util/log.h"
#include "core/vault/settings_file.h"

namespace sorvel {

using core::SyncError;
using core::SyncResult;

SyncResult<RegisterResponse> verify_device_registration(SyncV2Managed& sync, VaultState& vault,
                                                        std::string_view pending_device_id,
                                                        std::string_view code, std::string_view device_id,
                                                        std::string_view backend,
                                                        std::string_view server_url) {
  {
    std::lock_guard lock(sync.engine_mutex);
    if (sync.engine) return std::unexpected(SyncError::other("sync v2 already configured"));
  }
  std::optional<std::filesystem::path> root;
  {
    auto guard = vault.root_lock.lock();
    if (vault.root_lock.poisoned()) return std::unexpected(SyncError::other("lock poisoned"));
    root = vault.vault_root;
  }
  if (!root) return std::unexpected(SyncError::not_configured());
  auto settings = read_settings_strict(*root);
  if (!settings) return std::unexpected(settings.error());
  auto credential = account_token_from_config(*settings);
  if (!credential) return std::unexpected(credential.error());
  core::SecretString secret_credential = core::SecretString::take(*credential);
  std::optional<std::string> vault_id;
  if (auto it = settings->find("vault_id"); settings->is_object() && it != settings->end() && it->is_string())
    vault_id = it->get<std::string>();

  CredentialStore& store = sync.credentials();
  auto identity = load_signing_identity(store, secret_credential.view(), device_id);
  if (!identity) return std::unexpected(identity.error());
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
  if (auto w = core::write_sync_state(*root, state); !w) return std::unexpected(w.error());
  auto group_key = vault.group_key();
  if (!group_key) return std::unexpected(SyncError::password_unlock_required());
  sync.install(sync.make_engine(*root, std::move(*group_key), *identity, std::move(state)), false);
  log::info("sorvel_lib::commands::sync", "[sync] engine initialized after OTP verification");
  reply->device_id = std::string(device_id);
  return std::move(*reply);
}

}  // namespace sorvel
