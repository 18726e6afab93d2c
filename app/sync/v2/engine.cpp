/*
 * Holds the engine's shared parts: construction, access to the group key, the vault identity check
 * and the writing of the sync position. Pull takes its copy of the key first, then runs the
 * identity check, and only then requests bundles. Key, state and mismatch record each have their
 * own mutex, so a reader of one does not wait for the others.
 */
#include "app/sync/v2/engine.h"

#include <openssl/sha.h>

#include "app/git/git_state.h"
#include "core/util/encoding.h"
#include "core/util/json.h"
#include "core/vault/settings_file.h"

namespace sorvel {

using core::SyncError;
using core::SyncResult;

// Without a clock the engine points at the process-wide system clock, with a deleter that does
// nothing because the engine does not own that object.
SyncEngine::SyncEngine(std::filesystem::path vault_root, core::SecretBytes group_key,
                       std::shared_ptr<SyncBackend> backend,
                       std::shared_ptr<SyncCoordinator> transport, core::SyncStateV2 state,
                       std::shared_ptr<GitState> git, std::shared_ptr<const core::Clock> clock)
    : vault_root_(std::move(vault_root)),
      group_key_(std::move(group_key)),
      backend_(std::move(backend)),
      transport_(std::move(transport)),
      state_(std::move(state)),
      git_(std::move(git)),
      clock_(clock ? std::move(clock)
                   : std::shared_ptr<const core::Clock>(&core::SystemClock::instance(),
                                                        [](const core::Clock*) {})) {}

std::optional<core::SecretBytes> SyncEngine::group_key() const {
  std::lock_guard lock(key_mutex_);
  if (!group_key_) return std::nullopt;
  // The caller gets its own copy, so a pull already under way keeps its key when forget_group_key
  // runs meanwhile.
  return core::SecretBytes(group_key_->span());
}

bool SyncEngine::holds_group_key() const {
  std::lock_guard lock(key_mutex_);
  return group_key_.has_value();
}

void SyncEngine::forget_group_key() {
  std::lock_guard lock(key_mutex_);
  group_key_.reset();  // zeroed as it goes
}

SyncResult<void> SyncEngine::verify_vault_identity() {
  if (identity_verified_.load()) return {};
  const std::optional<std::string> settings_id = core::read_config(vault_root_).vault_id;
  // A vault without an id in its settings passes, but is not marked verified, so the next call
  // looks again.
  if (!settings_id) return {};
  const std::optional<std::string> recorded = with_state([](core::SyncStateV2& s) { return s.vault_id; });
  // A recorded id that differs fails here, before any request is made.
  if (recorded && *recorded != *settings_id) return std::unexpected(record_vault_mismatch(*settings_id, *recorded));
  auto manifest = backend_->manifest();
  if (!manifest) return std::unexpected(manifest.error());
  if (manifest->vault_id != *settings_id)
    return std::unexpected(record_vault_mismatch(*settings_id, manifest->vault_id));
  auto written = with_state([&](core::SyncStateV2& s) -> SyncResult<void> {
    if (s.vault_id == manifest->vault_id) return {};
    s.vault_id = manifest->vault_id;
    return core::write_sync_state(vault_root_, s);
  });
  if (!written) return written;
  {
    std::lock_guard lock(mismatch_mutex_);
    vault_mismatch_.reset();
  }
  // Set last, so a failed request, mismatch or write leaves the check to be repeated by the next
  // push or pull.
  identity_verified_.store(true);
  return {};
}

SyncError SyncEngine::record_vault_mismatch(std::string this_vault, std::string server_vault) {
  {
    std::lock_guard lock(mismatch_mutex_);
    vault_mismatch_ = VaultMismatchIds{this_vault, server_vault};
  }
  // The error takes the server's id first, the reverse of the stored pair.
  return SyncError::vault_mismatch(std::move(server_vault), std::move(this_vault));
}

std::optional<VaultMismatchIds> SyncEngine::vault_mismatch() const {
  std::lock_guard lock(mismatch_mutex_);
  return vault_mismatch_;
}

SyncResult<void> SyncEngine::record_position(std::uint64_t version, std::optional<std::string> commit) {
  // Takes the state mutex, which is not recursive, so never call this from inside with_state. An
  // empty commit clears the recorded one.
  return with_state([&](core::SyncStateV2& s) {
    s.last_synced_version = version;
    s.last_synced_commit = std::move(commit);
    return core::write_sync_state(vault_root_, s);
  });
}

SyncResult<std::string> account_token_from_config(const nlohmann::json& settings) {
  // The settings record keeps the account credential under this key.
  if (settings.is_object()) {
    auto it = settings.find("account_credential");
    if (it != settings.end() && it->is_string()) return it->get<std::string>();
  }
  return std::unexpected(SyncError::other("account_token not set in config"));
}

std::string key_fingerprint(core::ByteView key) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(key.data(), key.size(), digest);
  // Four bytes can collide, so equal fingerprints do not prove equal keys.
  return core::hex_encode(std::span<const std::uint8_t>(digest, 4));
}

}  // namespace sorvel
