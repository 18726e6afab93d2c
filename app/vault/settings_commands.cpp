/*
 * Reads, stores and resets the settings record of the open vault. A save takes the edited record,
 * puts back the values that other commands own, checks the result and only then replaces the
 * stored one, all inside a single update of the file. Reading strips the credentials first, which
 * is why the save must be able to restore them from the file. Saving and resetting also pass the
 * new lock times to the running timer threads, but only after the file update has succeeded.
 */
#include "app/vault/settings_commands.h"

#include <array>
#include <system_error>

#include <fmt/core.h>

#include "app/vault/help_pages.h"
#include "core/util/json.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace fs = std::filesystem;
using core::VaultConfig;
using core::VaultError;
using core::VaultResult;

namespace {

// Spelled as UTF-8 bytes so that the messages do not depend on the encoding the compiler assumes
// for the source.
constexpr std::string_view kDash = "\xE2\x80\x93";  // en dash

VaultError rule(std::string m) { return VaultError::invalid_config(std::move(m)); }

// Copies the keys that other commands own from the stored record into the given one.
void keep_owned_keys(VaultConfig& merged, const VaultConfig& stored) {
  // The edited record may carry nulls or stale values for these keys, because the interface got it
  // with the tokens removed. Without this copy an ordinary save would wipe the tokens or change
  // the vault's identity. A new key that belongs to another command has to be added here as well.
  merged.vault_version = stored.vault_version;
  merged.vault_id = stored.vault_id;
  merged.biometric_mode = stored.biometric_mode;
  merged.recovery_key_saved_path = stored.recovery_key_saved_path;
  merged.recovery_key_saved_at = stored.recovery_key_saved_at;
  merged.local_api_token = stored.local_api_token;
  merged.local_api_notes_token = stored.local_api_notes_token;
  merged.local_api_secrets_token = stored.local_api_secrets_token;
  merged.help_pages_version = stored.help_pages_version;
  merged.master_key_verify = stored.master_key_verify;
  // The interface never reads the credential back, so its null means "unchanged"; a sign-in
  // sends the new one. An empty text is no credential at all.
  if (!merged.account_credential) merged.account_credential = stored.account_credential;
  else if (merged.account_credential->empty()) merged.account_credential.reset();
}

}  // namespace

// Tests the rules in a fixed order and returns at the first broken one, so the order decides which
// message the user sees when several values are wrong. It changes nothing and needs no open vault.
VaultResult<void> check_vault_config(const VaultConfig& c) {
  const std::array<std::pair<const char*, std::uint32_t>, 3> memory = {
      {{"memory_episodic_retention_days", c.memory_episodic_retention_days},
       {"memory_semantic_retention_days", c.memory_semantic_retention_days},
       {"memory_procedural_retention_days", c.memory_procedural_retention_days}}};
  // The values are unsigned, so only the upper bound needs a test. The name travels with the value
  // into the message: 3651 semantic days gives "memory_semantic_retention_days must be 0 (keep) or
  // at most 3650, got 3651".
  for (const auto& [name, v] : memory)
    if (v > 3650)
      return std::unexpected(rule(fmt::format("{} must be 0 (keep) or at most 3650, got {}", name, v)));
  if (c.attachment_size_limit_mb < 1 || c.attachment_size_limit_mb > 25)
    return std::unexpected(rule(fmt::format("attachment_size_limit_mb must be 1{}{}, got {}", kDash,
                                            25, c.attachment_size_limit_mb)));
  if (c.trash_retention_days < 7 || c.trash_retention_days > 90)
    return std::unexpected(rule(fmt::format("trash_retention_days must be {}{}{}, got {}", 7, kDash,
                                            90, c.trash_retention_days)));
  if (c.secret_read_rate_limit_per_minute < 1 || c.secret_read_rate_limit_per_minute > 600)
    return std::unexpected(rule(fmt::format("secret_read_rate_limit_per_minute must be 1{}600, got {}",
                                            kDash, c.secret_read_rate_limit_per_minute)));
  if (c.rotation_reminder_days > 3650)
    return std::unexpected(rule(
        fmt::format("rotation_reminder_days must be 0{}3650, got {}", kDash, c.rotation_reminder_days)));
  if (c.access_log_retention_months < 1 || c.access_log_retention_months > 120)
    return std::unexpected(rule(fmt::format("access_log_retention_months must be 1{}120, got {}", kDash,
                                            c.access_log_retention_months)));
  if (c.auto_lock_minutes > 1440)
    return std::unexpected(rule(fmt::format("auto_lock_minutes must be 0 (disabled) or 1{}1440, got {}",
                                            kDash, c.auto_lock_minutes)));
  if (c.biometric_mode != "disabled" && c.biometric_mode != "reauth" && c.biometric_mode != "primary")
    return std::unexpected(rule(fmt::format(
        "biometric_mode must be disabled, reauth, or primary, got '{}'", c.biometric_mode)));
  if (c.sync_backend != "local_git" && c.sync_backend != "hosted" && c.sync_backend != "gdrive" &&
      !c.sync_backend.empty())
    return std::unexpected(rule(fmt::format(
        "sync_backend must be local_git, hosted, gdrive, or empty, got '{}'", c.sync_backend)));
  // Zero lies outside the range but stands for the default size, so it is let through first: 0 and
  // 8 pass, 7 and 73 are refused.
  if (c.editor_font_size != 0 && (c.editor_font_size < 8 || c.editor_font_size > 72))
    return std::unexpected(rule(fmt::format("editor_font_size must be 0 (default) or 8{}72, got {}",
                                            kDash, c.editor_font_size)));
  // Written as a negated range so that NaN is refused too. Every comparison with NaN is false, so
  // testing for "below 0.8 or above 1.4" would let it pass.
  if (!(c.ui_scale >= 0.8 && c.ui_scale <= 1.4))
    return std::unexpected(rule(fmt::format("ui_scale must be 0.8{}1.4, got {}", kDash, c.ui_scale)));
  // An unset mode is accepted, but an empty text is a value and is refused.
  if (c.secret_access_mode && *c.secret_access_mode != "auto" && *c.secret_access_mode != "approve")
    return std::unexpected(rule(
        fmt::format("secret_access_mode must be auto or approve, got '{}'", *c.secret_access_mode)));
  // Zero is exempt from the comparison; any other key lock time may not be shorter than the auto
  // lock time. With auto lock at 15, a key lock of 10 is refused and 15 passes.
  if (c.key_lock_minutes != 0 && c.key_lock_minutes < c.auto_lock_minutes)
    return std::unexpected(rule(fmt::format("key_lock_minutes ({}) must be >= auto_lock_minutes ({})",
                                            c.key_lock_minutes, c.auto_lock_minutes)));
  if (c.local_api_port < 1024)
    return std::unexpected(
        rule(fmt::format("local_api_port must be 1024{}65535, got {}", kDash, c.local_api_port)));
  return {};
}

VaultResult<std::string> get_vault_config(VaultState& v) {
  // Held until the function returns, so the root cannot change between the check and the read of
  // its file.
  auto guard = v.root_lock.lock();
  if (v.root_lock.poisoned()) return std::unexpected(VaultError::lock());
  if (!v.vault_root) return std::unexpected(VaultError::no_vault_open());
  VaultConfig c = core::read_config(*v.vault_root);
  // Bearer tokens and the sync account's credential stay in the file; no view shows them.
  c.local_api_token.reset();
  c.local_api_notes_token.reset();
  c.local_api_secrets_token.reset();
  // Has to be worked out before the credential is cleared on the next line, or it would be false
  // for everyone.
  const bool signed_in = c.account_credential && !c.account_credential->empty();
  c.account_credential.reset();
  // Serialized after the clearing, so the hidden keys appear as null. The sign-in flag is no part
  // of the record and is added to the JSON alone.
  auto shown = c.serialize();
  // Whether a sign-in is needed, without the credential itself.
  shown["account_signed_in"] = signed_in;
  return core::dump_compact(shown);
}

VaultResult<void> set_vault_config(VaultState& v, const VaultConfig& given) {
  auto guard = v.root_lock.lock();
  if (v.root_lock.poisoned()) return std::unexpected(VaultError::lock());
  if (!v.vault_root) return std::unexpected(VaultError::no_vault_open());
  // Merging and checking happen inside the update, against the record as it is stored at that
  // moment. An error returned from the callback abandons the update, and the file keeps its old
  // bytes.
  auto r = core::update_config_checked(*v.vault_root, [&](VaultConfig& stored) -> VaultResult<void> {
    VaultConfig merged = given;
    keep_owned_keys(merged, stored);
    // Checks the merged record and not the given one, so values taken over from the file must
    // satisfy the rules too.
    if (auto ok = check_vault_config(merged); !ok) return ok;
    stored = std::move(merged);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  // The merge leaves both lock times as given, so these are the values just stored.
  v.threads.set_lock_minutes(given.auto_lock_minutes, given.key_lock_minutes);
  return {};
}

VaultResult<std::string> reset_to_defaults(VaultState& v) {
  auto root = v.vault_path();
  if (!root) return std::unexpected(VaultError::no_vault_open());
  // The reset does not touch the key lock time, but the timer threads take both times together, so
  // the stored one is carried out of the callback.
  std::uint32_t key_lock_minutes = 0;
  auto r = core::update_config(*root, [&](VaultConfig& c) {
    key_lock_minutes = c.key_lock_minutes;
    c.theme = "dark";
    c.editor_font_family = "JetBrains Mono";
    c.editor_font_size = 14;
    c.auto_save_delay_ms = 5000;
    c.clipboard_clear_seconds = 30;
    c.secret_auto_hide_seconds = 30;
    c.auto_lock_minutes = 15;
    c.ui_scale = 1.0;
    c.encrypted_page_display = "blur";
    c.markdown_extensions.reset();
    // Forgets the installed version before install_help_pages runs below, which leaves a version
    // recorded again.
    c.help_pages_version.reset();
  });
  if (!r) return std::unexpected(r.error());
  v.threads.set_lock_minutes(15, key_lock_minutes);
  for (const char* folder : {"general", "credentials", "identities", "personal", "shared"}) {
    std::error_code ec;
    const fs::path p = *root / folder;
    // Looks at the entry itself without following links, so a plain file or a dangling link of
    // that name counts as present and is left alone. The error code keeps a failure on one folder
    // from throwing and ending the loop.
    if (!fs::exists(fs::symlink_status(p, ec))) fs::create_directories(p, ec);
  }
  install_help_pages(*root);
  return std::string(
      R"({"ok":true,"message":"Settings reset to defaults. Help pages refreshed. Missing folders created."})");
}

}  // namespace sorvel
