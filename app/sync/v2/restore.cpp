#include "app/sync/v2/restore.h"

#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "app/sync/v2/hosted.h"
#include "app/sync/v2/password_change.h"
#include "app/sync/v2/restore_keys.h"
#include "app/sync/v2/sync_managed.h"
#include "app/vault/vault_init.h"
#include "app/vault/vault_open.h"
#include "app/vault/vault_paths.h"
#include "app/vault/vault_state.h"
#include "core/crypto/key_file.h"
#include "core/crypto/sealed.h"
#include "core/sync/sync_state.h"
#include "core/util/encoding.h"
#include "core/util/json.h"
#include "core/util/log.h"
#include "core/vault/atomic_write.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using core::SyncError;
using core::SyncResult;
using nlohmann::ordered_json;

constexpr std::string_view kRestoreLog = "sorvel_lib::commands::sync";

std::string trimmed_url(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

// White space at both ends: ASCII, NEL, no-break space and the Unicode spaces and separators.
std::string_view trim_space(std::string_view s) {
  auto space_at_front = [](std::string_view t) -> std::size_t {
    const auto u = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
    if (t.empty()) return 0;
    if (u(0) == ' ' || (u(0) >= '\t' && u(0) <= '\r')) return 1;
    if (t.size() >= 2 && u(0) == 0xC2 && (u(1) == 0x85 || u(1) == 0xA0)) return 2;
    if (t.size() >= 3 && u(0) == 0xE1 && u(1) == 0x9A && u(2) == 0x80) return 3;
    if (t.size() >= 3 && u(0) == 0xE2 && u(1) == 0x80 && (u(2) <= 0x8A || u(2) == 0xA8 || u(2) == 0xA9 || u(2) == 0xAF))
      return 3;
    if (t.size() >= 3 && u(0) == 0xE2 && u(1) == 0x81 && u(2) == 0x9F) return 3;
    if (t.size() >= 3 && u(0) == 0xE3 && u(1) == 0x80 && u(2) == 0x80) return 3;
    return 0;
  };
  while (std::size_t n = space_at_front(s)) s.remove_prefix(n);
  for (bool cut = true; cut && !s.empty();) {
    cut = false;
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      std::string_view tail = s.substr(s.size() - n);
      if (space_at_front(tail) == n) {
        s.remove_suffix(n);
        cut = true;
        break;
      }
    }
  }
  return s;
}

// This device's identity from the link; refused without a device key.
SyncResult<IdentityHandle> linked_identity(SyncV2Managed& sync, std::string_view account_token,
                                           std::string_view device_id) {
  auto identity = load_signing_identity(sync.credentials(), account_token, device_id);
  if (!identity) return identity;
  if (!(*identity)->has_device_key())
    return std::unexpected(SyncError::other("this device has no signing key; link again with your email code"));
  return identity;
}

struct AccountCopy {
  IdentityHandle identity;
  SyncManifest manifest;
};

// This device's linked identity and the manifest of the account's copy.
SyncResult<AccountCopy> account_copy(SyncV2Managed& sync, std::string_view account_token, std::string_view device_id,
                                     const std::string& url) {
  auto identity = linked_identity(sync, account_token, device_id);
  if (!identity) return std::unexpected(identity.error());
  HostedBackend backend(SyncApiClient(url, *identity, sync.client_options));
  auto manifest = backend.manifest();
  if (!manifest) return std::unexpected(manifest.error());
  return AccountCopy{std::move(*identity), std::move(*manifest)};
}

SyncResult<void> password_long_enough(std::string_view password) {
  if (count_scalar_values(password) < 12)
    return std::unexpected(SyncError::other("invalid password: " + core::VaultError::password_too_short().message()));
  return {};
}

core::SyncStateV2 restored_state(const std::string& vault_id, std::string_view device_id, std::string_view url) {
  core::SyncStateV2 s;
  s.backend = "hosted";
  s.group_id = vault_id;
  s.device_id = std::string(device_id);
  s.server_url = std::string(url);
  s.vault_id = vault_id;
  return s;
}

// Takes back what a restore added to its target folder, unless the restore came through: the
// folder itself when the restore made it, else the entries that were not there before, in the
// folder and in its `.zuzovidodod`. What was there stays as it was, so a folder that already
// held a vault (which vault creation refuses) keeps its key file and settings. With the vault
// opened, it also closes it.
class RestoreRollback {
 public:
  RestoreRollback(fs::path dir, VaultState& vault, const VaultServices& services)
      : dir_(std::move(dir)), vault_(vault), services_(services) {
    std::error_code ec;
    existed_ = fs::exists(dir_, ec);
    if (existed_) before_ = entry_names(dir_);
    settings_before_ = entry_names(dir_ / ".zuzovidodod");
  }
  ~RestoreRollback() {
    if (kept_) return;
    if (opened_) close_vault_keys(vault_, services_);
    std::error_code ec;
    if (!existed_) {
      fs::remove_all(dir_, ec);
      return;
    }
    remove_entries_not_in(dir_ / ".zuzovidodod", settings_before_);
    remove_entries_not_in(dir_, before_);
  }
  RestoreRollback(const RestoreRollback&) = delete;
  RestoreRollback& operator=(const RestoreRollback&) = delete;

  // From here on a failure closes the vault too.
  void opened() { opened_ = true; }
  // The vault is whole: nothing is taken back any more.
  void keep() { kept_ = true; }

 private:
  static std::set<std::string> entry_names(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
    return names;
  }
  static void remove_entries_not_in(const fs::path& dir, const std::set<std::string>& keep) {
    std::error_code ec;
    std::vector<fs::path> added;
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (!keep.contains(e.path().filename().string())) added.push_back(e.path());
    for (const fs::path& p : added) fs::remove_all(p, ec);
  }

  fs::path dir_;
  VaultState& vault_;
  const VaultServices& services_;
  bool existed_ = false;
  std::set<std::string> before_;
  std::set<std::string> settings_before_;
  bool opened_ = false;
  bool kept_ = false;
};

// An opening's failure as the restore reports it.
SyncError opening_failed(const core::VaultError& e) {
  return SyncError::other(e.kind == core::VaultError::Kind::Lock ? "lock poisoned" : e.message());
}

// Creates the vault for the account's id, answering the master key vault creation made (the
// recovery key it made is dropped). "vault already exists at {}" for a used settings folder.
SyncResult<core::SecretBytes> create_restored_vault(const fs::path& dir, std::string_view password,
                                                    const std::string& vault_id) {
  auto created = initialize_vault(dir, password, vault_id);
  if (!created) return std::unexpected(SyncError::other("create vault: " + created.error().message()));
  return std::move(created->master_key);
}

// The vault's restore key in the pulled history, opened with the group key: the master key.
SyncResult<core::SecretBytes> open_history_restore_key(const fs::path& dir, core::ByteView group_key) {
  auto wrapped = read_vault_restore_key(dir);
  if (!wrapped) return std::unexpected(wrapped.error());
  if (!*wrapped)
    return std::unexpected(SyncError::other(
        "this vault has not published its restore key yet: open it on the original device once (it publishes the "
        "key when unlocked), then restore again"));
  const std::string& w = **wrapped;
  const std::string prefix = "the vault's restore key could not be opened: ";
  const core::ByteView bytes(reinterpret_cast<const std::uint8_t*>(w.data()), w.size());
  // A marked key too short for its nonce is a failed opening, not a foreign file.
  if (w.size() >= core::kWrappedKeyMagic.size() && w.size() < 32 && w.starts_with(core::kWrappedKeyMagic))
    return std::unexpected(SyncError::other(prefix + core::CryptoError::decryption().message()));
  auto opened = core::open_wrapped_key(group_key, bytes);
  if (!opened) return std::unexpected(SyncError::other(prefix + opened.error().message()));
  // Anything but a 32-byte key would become a master key that opens nothing.
  if (opened->size() != 32)
    return std::unexpected(SyncError::other(prefix + "the key inside is " + std::to_string(opened->size()) +
                                            " bytes long, not 32"));
  return std::move(*opened);
}

enum class SettingsStage { Read, Parse, NotObject, Serialize, Write };
struct SettingsEditError {
  SettingsStage stage;
  std::string text;
};

// Sets `values` in `.zuzovidodod/config.json`, handled as a generic JSON document: a key there
// keeps its place, a new one goes at the end, every other key stays; null counts as an empty
// object. Written whole, indented by two spaces, through a temporary file. Answers the
// document written.
std::expected<ordered_json, SettingsEditError> edit_settings(const fs::path& root,
                                                             const std::vector<std::pair<std::string, ordered_json>>& values) {
  const fs::path path = core::config_path(root);
  auto text = core::read_whole_file(path);
  if (!text) return std::unexpected(SettingsEditError{SettingsStage::Read, text.error().message});
  auto doc = core::parse_ordered_json(*text);
  if (!doc) return std::unexpected(SettingsEditError{SettingsStage::Parse, doc.error().message});
  if (doc->is_null()) *doc = ordered_json::object();
  if (!doc->is_object())
    return std::unexpected(SettingsEditError{SettingsStage::NotObject, "the settings are not a JSON object"});
  for (const auto& [key, value] : values) (*doc)[key] = value;
  std::string out;
  try {
    out = doc->dump(2);
  } catch (const std::exception& e) {
    return std::unexpected(SettingsEditError{SettingsStage::Serialize, e.what()});
  }
  if (auto w = core::atomic_write(path, out); !w)
    return std::unexpected(SettingsEditError{SettingsStage::Write, w.error().message});
  return std::move(*doc);
}

std::vector<std::pair<std::string, ordered_json>> restore_settings(std::string_view account_token,
                                                                   std::string_view email) {
  // The settings record keeps the account credential under "account_credential".
  return {{"account_credential", std::string(account_token)},
          {"sync_backend", "hosted"},
          {"server_enabled", true},
          {"user_email", std::string(email)}};
}

}  // namespace

SyncResult<void> install_master_key(const fs::path& dir, std::string_view password, core::ByteView master_key) {
  if (auto w = core::write_key_file(password, master_key, dir / ".zuzovidodod" / "vault.key"); !w)
    return std::unexpected(SyncError::other("write vault.key: " + w.error().message()));
  core::VaultConfig config = core::read_config(dir);
  config.master_key_verify = core::recovery_check_tag(master_key);
  if (auto w = core::write_config(dir, config); !w)
    return std::unexpected(SyncError::other("write config: " + w.error().message()));
  return {};
}

SyncResult<RestoreAnswer> restore_from_server(SyncV2Managed& sync, VaultState& vault, const VaultServices& services,
                                              const ServerRestoreRequest& req) {
  const std::string url = trimmed_url(req.server_url);
  auto account = account_copy(sync, req.account_token.view(), req.device_id, url);
  if (!account) return std::unexpected(account.error());
  const IdentityHandle& identity = account->identity;
  const std::string vault_id = account->manifest.vault_id;
  const std::uint64_t current_version = account->manifest.current_version;
  log::info(kRestoreLog, "[restore] manifest: vault_id={} current_version={} blobs={}", vault_id,
            current_version, account->manifest.bundles.size());
  if (auto p = password_long_enough(req.password.view()); !p) return std::unexpected(p.error());
  const std::string_view password = req.password.view();
  const fs::path dir = expand_tilde(req.vault_dir);

  // Held until the restored vault's engine is in place: no lazy start builds one for the
  // half-restored vault meanwhile. Declared before the rollback, which then runs under it.
  std::unique_lock build(sync.build_mutex);
  RestoreRollback rollback(dir, vault, services);
  // The master key vault creation makes is replaced by the account's: nothing ever holds it.
  if (auto created = create_restored_vault(dir, password, vault_id); !created)
    return std::unexpected(created.error());
  // The vault open until now is closed below: its engine and auto-sync loop stop with it.
  sync.close_engine_locked();
  core::SecretBytes group_key = group_key_for_password(password, vault_id);
  if (auto o = open_vault_for_pull(vault, services, dir, std::nullopt, core::SecretBytes(group_key.span())); !o)
    return std::unexpected(opening_failed(o.error()));
  rollback.opened();

  auto engine = sync.make_engine(dir, core::SecretBytes(group_key.span()), identity,
                                 restored_state(vault_id, req.device_id, url));
  log::info(kRestoreLog, "[restore] pulling bundles\u2026");
  if (auto pulled = engine->pull(); !pulled)
    return std::unexpected(SyncError::other("pull failed: " + pulled.error().message()));
  auto master = open_history_restore_key(dir, group_key.span());
  if (!master) return std::unexpected(master.error());
  if (auto k = install_master_key(dir, password, master->span()); !k) return std::unexpected(k.error());
  // Best effort: without these the vault is whole all the same.
  if (auto s = edit_settings(dir, restore_settings(req.account_token.view(), req.email)); !s)
    log::debug(kRestoreLog, "[restore] settings not updated: {}", s.error().text);
  if (auto o = open_unlocked_vault(vault, services, dir, std::move(*master), std::move(group_key),
                                   core::read_config(dir), std::nullopt, /*help_pages=*/false);
      !o)
    return std::unexpected(opening_failed(o.error()));
  log::info(kRestoreLog, "[restore] master key installed from the vault's restore key");
  rollback.keep();
  sync.install_locked(std::move(engine), true);
  return RestoreAnswer{vault_id, current_version};
}

SyncResult<RestoreAnswer> restore_with_recovery_key(SyncV2Managed& sync, VaultState& vault,
                                                    const VaultServices& services,
                                                    const RecoveryRestoreRequest& req) {
  const std::string url = trimmed_url(req.server_url);
  auto decoded = core::base64_decode(trim_space(req.recovery_key.view()));
  if (!decoded) return std::unexpected(SyncError::other("the recovery key is not valid base64"));
  core::SecretBytes master{std::span<const std::uint8_t>(*decoded)};
  std::fill(decoded->begin(), decoded->end(), std::uint8_t{0});
  if (master.size() != 32)
    return std::unexpected(
        SyncError::other("the recovery key must decode to 32 bytes, got " + std::to_string(master.size())));
  auto restore_key = core::base64_decode(trim_space(req.restore_key));
  if (!restore_key) return std::unexpected(SyncError::other("the server's restore key is not valid base64"));
  auto old_group = core::open_wrapped_key(master.span(), *restore_key);
  if (!old_group)
    return std::unexpected(SyncError::other(
        "the recovery key does not open this account's restore key; check the key, or the vault may have "
        "published it under a different master key"));
  if (auto p = password_long_enough(req.new_password.view()); !p) return std::unexpected(p.error());
  const std::string_view password = req.new_password.view();

  auto account = account_copy(sync, req.account_token.view(), req.device_id, url);
  if (!account) return std::unexpected(account.error());
  const IdentityHandle& identity = account->identity;
  const std::string vault_id = account->manifest.vault_id;
  const fs::path dir = expand_tilde(req.vault_dir);

  std::unique_lock build(sync.build_mutex);  // as in restore_from_server
  RestoreRollback rollback(dir, vault, services);
  if (auto created = create_restored_vault(dir, password, vault_id); !created)
    return std::unexpected(created.error());
  sync.close_engine_locked();
  if (auto k = install_master_key(dir, password, master.span()); !k) return std::unexpected(k.error());
  if (auto o = open_vault_for_pull(vault, services, dir, core::SecretBytes(master.span()),
                                   core::SecretBytes(old_group->span()));
      !o)
    return std::unexpected(opening_failed(o.error()));
  rollback.opened();

  std::uint64_t pulled_version = 0;
  {
    auto engine = sync.make_engine(dir, core::SecretBytes(old_group->span()), identity,
                                   restored_state(vault_id, req.device_id, url));
    auto pulled = engine->pull();
    if (!pulled) return std::unexpected(SyncError::other("pull failed: " + pulled.error().message()));
    if (!pulled->versions_applied.empty()) pulled_version = pulled->versions_applied.back();
  }
  if (auto s = edit_settings(dir, restore_settings(req.account_token.view(), req.email)); !s) {
    const bool io = s.error().stage == SettingsStage::Read || s.error().stage == SettingsStage::Write;
    return std::unexpected(io ? SyncError::io(s.error().text) : SyncError::json(s.error().text));
  }
  if (auto o = open_unlocked_vault(vault, services, dir, std::move(master),
                                   group_key_for_password(password, vault_id), core::read_config(dir),
                                   std::nullopt, /*help_pages=*/false);
      !o)
    return std::unexpected(opening_failed(o.error()));
  // The vault is whole now; after the password-change report below has reset the account's
  // copy, this folder may be the only full one.
  rollback.keep();
  build.unlock();  // the password-change report builds the vault's engine itself
  if (auto r = post_password_changed(sync, vault); !r) return std::unexpected(r.error());
  return RestoreAnswer{vault_id, pulled_version};
}

SyncResult<SetupSyncAnswer> restore_setup_sync(SyncV2Managed& sync, VaultState& vault, std::string_view account_token,
                                               std::string_view device_id, std::string_view group_id,
                                               std::string_view server_url) {
  auto root = vault.vault_path();
  if (!root) return std::unexpected(SyncError::not_configured());
  const std::uint64_t key_locks = sync.key_locks();
  auto group_key = vault.group_key();
  if (!group_key) return std::unexpected(SyncError::password_unlock_required());
  auto edited = edit_settings(*root, {{"account_credential", std::string(account_token)},
                                      {"server_enabled", true},
                                      {"sync_backend", "hosted"}});
  if (!edited) {
    const char* prefix = "parse config: ";
    switch (edited.error().stage) {
      case SettingsStage::Read: prefix = "read config: "; break;
      case SettingsStage::Serialize: prefix = "serialize config: "; break;
      case SettingsStage::Write: prefix = "write config: "; break;
      case SettingsStage::Parse:
      case SettingsStage::NotObject: break;
    }
    return std::unexpected(SyncError::other(prefix + edited.error().text));
  }
  log::info(kRestoreLog, "[restore] account credential written to the settings");

  std::unique_lock build(sync.build_mutex);
  core::SyncStateV2 state;
  state.backend = "hosted";
  state.group_id = std::string(group_id);
  state.device_id = std::string(device_id);
  state.server_url = std::string(server_url);
  if (auto it = edited->find("vault_id"); it != edited->end() && it->is_string()) state.vault_id = it->get<std::string>();
  if (auto w = core::write_sync_state(*root, state); !w) return std::unexpected(w.error());
  log::info(kRestoreLog, "[restore] sync.json written");

  auto identity = ensure_device_identity(sync, account_token, device_id, server_url, *root);
  if (!identity) return std::unexpected(identity.error());
  auto engine = sync.make_engine(*root, std::move(*group_key), *identity, std::move(state));
  if (!sync.install_if_kept(engine, true, key_locks)) return std::unexpected(SyncError::password_unlock_required());
  build.unlock();
  log::info(kRestoreLog, "[restore] sync engine initialized, pulling data...");
  SetupSyncAnswer answer;
  if (auto pulled = engine->pull(); pulled) {
    answer.pull_ok = true;
  } else {
    log::warn(kRestoreLog, "[restore] initial pull: {}", pulled.error().message());
  }
  return answer;
}

}  // namespace sorvel
