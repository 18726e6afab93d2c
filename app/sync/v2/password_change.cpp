#include "app/sync/v2/password_change.h"

#include <nlohmann/json.hpp>

#include "app/sync/v2/sync_managed.h"
#include "app/vault/vault_state.h"
#include "core/sync/sync_state.h"
#include "core/util/log.h"

namespace sorvel {
namespace {

using core::SyncError;
using core::SyncResult;

constexpr std::string_view kPasswordChangeLog = "sorvel_lib::commands::sync";

// A pull that applied all it fetched; a bundle held back by local edits is a failure here,
// since a snapshot sent after it would leave its versions out.
SyncResult<void> pulled_whole(const SyncResult<PullResult>& pulled) {
  if (!pulled) return std::unexpected(pulled.error());
  if (pulled->conflicts.empty()) return {};
  std::string joined;
  for (const std::string& c : pulled->conflicts) joined += (joined.empty() ? "" : "; ") + c;
  return std::unexpected(SyncError::other("sync is held back: " + joined));
}

SyncResult<void> send_password_changed(SyncV2Managed& sync, const std::filesystem::path& root,
                                       const core::SyncStateV2& state) {
  auto settings = read_settings_strict(root);
  if (!settings) return std::unexpected(settings.error());
  auto credential = account_token_from_config(*settings);
  if (!credential) return std::unexpected(credential.error());
  core::SecretString secret_credential = core::SecretString::take(*credential);
  auto identity = load_signing_identity(sync.credentials(), secret_credential.view(), state.device_id);
  if (!identity) return std::unexpected(identity.error());
  SyncApiClient client(state.server_url, *identity, sync.client_options);
  return client.send_json_expecting_success("POST", "/api/v2/sync/password-changed", "{}");
}

}  // namespace

bool is_decryption_failure(const SyncError& error) {
  return error.kind == SyncError::Kind::Other && error.detail.starts_with("decryption failed");
}

SyncResult<PasswordChangeSync> sync_before_password_change(SyncV2Managed& sync, VaultState& vault) {
  auto root = vault_root_of(vault);
  if (!root) return std::unexpected(root.error());
  auto state = core::load_sync_state_v2(*root);
  if (!state) return std::unexpected(state.error());
  // No hosted sync (none set up, or the Google Drive one): no copy to keep in step.
  if (!*state || (*state)->backend != "hosted") return PasswordChangeSync{};
  auto engine = ensure_sync_engine(sync, vault);
  if (!engine) return std::unexpected(engine.error());
  auto pulled = (*engine)->pull();
  if (!pulled && is_decryption_failure(pulled.error())) {
    log::info(kPasswordChangeLog,
              "[sync] the account's copy does not open under the old password; it was changed on another device");
    return PasswordChangeSync{true, true, *engine};
  }
  if (auto whole = pulled_whole(pulled); !whole) return std::unexpected(whole.error());
  return PasswordChangeSync{true, false, *engine};
}

SyncResult<void> post_password_changed(SyncV2Managed& sync, VaultState& vault, PasswordChangeSync& before) {
  auto root = vault_root_of(vault);
  if (!root) return std::unexpected(root.error());
  if (!before.configured) return {};
  auto state = core::load_sync_state_v2(*root);
  if (!state) return std::unexpected(state.error());
  if (!*state) return {};

  // What was pushed between the first pull and now, still under the old key, goes into the
  // snapshot as well. Should the old key open nothing any more, another device has just changed
  // the password: this device then follows that copy as below.
  if (!before.service_rekeyed && before.old_engine) {
    auto again = before.old_engine->pull();
    before.service_rekeyed = !again && is_decryption_failure(again.error());
    if (!before.service_rekeyed)
      if (auto whole = pulled_whole(again); !whole) return whole;
  }
  sync.needs_rebuild.store(true);
  auto engine = ensure_sync_engine(sync, vault);
  if (!engine) return std::unexpected(engine.error());
  if (before.service_rekeyed) {
    // The account's copy is already under a newer key, probably this very password: take it in
    // and add this device's versions on top. When the new key does not open it either, nothing
    // is replaced and the pull's error is answered.
    if (auto whole = pulled_whole((*engine)->pull()); !whole) return whole;
    auto pushed = (*engine)->push();
    if (!pushed) return std::unexpected(pushed.error());
    return {};
  }
  const auto ignore = [](const SnapshotProgress&) {};
  SyncResult<PushResult> pushed;
  if (before.old_engine) {
    // What other devices send until the reset is still sealed under the old key: the old
    // engine takes it in, and the snapshot is packed again with it.
    const SyncEngine::TakeIn take_in = [&] { return pulled_whole(before.old_engine->pull()); };
    pushed = (*engine)->replace_copy_taking_in(take_in, ignore);
  } else {
    pushed = (*engine)->force_push(ignore);
  }
  if (!pushed) return std::unexpected(pushed.error());
  return send_password_changed(sync, *root, **state);
}

SyncResult<void> post_password_changed(SyncV2Managed& sync, VaultState& vault) {
  PasswordChangeSync pulled{true, false, nullptr};
  return post_password_changed(sync, vault, pulled);
}

}  // namespace sorvel
