/*
 * Writes the recovery key to a text file outside the vault, and uses that key to set a new
 * password when the old one is lost. A reset passes the throttle, checks the key against the tag
 * in the settings or, without one, against the vault's own sealed data, and then re-seals the key
 * file. From there it goes the way of an unlock, with the group key derived from the new password.
 * The settings file links the two halves: saving records the place and date there, and a reset
 * reads or fills in the check tag.
 */
#include "app/vault/recovery_key.h"

#include <ctime>
#include <system_error>

#include <fmt/core.h>

#include "app/vault/recovery_proof.h"
#include "app/vault/vault_init.h"
#include "app/vault/vault_open.h"
#include "app/vault/vault_paths.h"
#include "core/crypto/key_file.h"
#include "core/pages/text.h"
#include "core/util/encoding.h"
#include "core/util/log.h"
#include "core/util/utf8.h"
#include "core/vault/atomic_write.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace fs = std::filesystem;
using core::VaultError;
using core::VaultResult;

namespace {

constexpr std::string_view kRecoveryKeyLog = "sorvel_lib::commands::crypto";
// Fixed English names, so the date in the file and its name does not vary with the locale.
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

VaultError invalid_key(std::string text) {
  return VaultError::crypto(core::CryptoError::invalid_vault_key(std::move(text)));
}

}  // namespace

std::string recovery_key_date_text() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm_mon counts from 0 and tm_year from 1900: mday 7, mon 2 and year 125 give "7 March 2025".
  return fmt::format("{} {} {}", tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900);
}

// Falls back to "Vault" when the path ends in no usable name: "/" has no last part, and "/x/.."
// ends in "..". Path bytes need not be UTF-8, hence the lossy conversion.
std::string recovery_key_filename(std::string_view vault_dir) {
  const fs::path p = expand_tilde(vault_dir);
  std::string name;
  fs::path last = p.filename();
  if (last.empty() && p.has_relative_path()) last = p.parent_path().filename();  // "a/b/"
  if (!last.empty() && last != "." && last != "..") name = core::utf8_lossy(last.native());
  if (name.empty()) name = "Vault";
  return fmt::format("Sorvel Recovery Key - {} - {}.txt", name, recovery_key_date_text());
}

core::SecretString recovery_key_file_text(std::string_view vault, std::string_view date,
                                          std::string_view key) {
  std::string t;
  // Growing the string after the key is appended would leave a copy of it in the freed buffer;
  // text within 1500 bytes never needs to grow.
  t.reserve(1500);
  t += "SORVEL RECOVERY KEY\n===================\n\n";
  t += "This is the recovery key for the Sorvel vault below. If the master\n";
  t += "password for that vault is forgotten, this key is the only way back\n";
  t += "into it. Nobody at Sorvel can reset the password or open the vault,\n";
  t += "and there is no other copy of this key anywhere.\n\n";
  t += "Anyone holding both this file and the vault folder can read\n";
  t += "everything in the vault. Keep it somewhere only you can reach, and\n";
  t += "not in the vault folder itself.\n\n";
  t += "Vault:    ";
  t += vault;
  t += "\nSaved:    ";
  t += date;
  t += "\nApp:      Sorvel ";
  t += kAppVersion;
  t += "\n\nRECOVERY KEY\n\n    ";
  t += key;
  t += "\n\nHOW TO USE IT\n\n";
  t += "  1. Open Sorvel and choose the vault folder shown above.\n";
  t += "  2. Click \"Forgot password?\" on the unlock screen.\n";
  t += "  3. Paste the key above, then set a new master password.\n\n";
  t += "The key does not change when the password does, so this file stays\n";
  t += "valid after a password reset.\n";
  return core::SecretString::take(t);
}

VaultResult<std::string> save_recovery_key(const core::SecretString& key, std::string_view file_path,
                                           std::string_view vault_dir,
                                           const std::optional<fs::path>& open_root) {
  const fs::path v = expand_tilde(vault_dir);
  const fs::path f = expand_tilde(file_path);
  // A relative path would be taken from the process's working folder, wherever that is, and
  // recorded as the same relative text.
  if (!f.is_absolute())
    return std::unexpected(
        VaultError::recovery_key_write("the file path must be absolute: " + f.string()));
  const std::string date = recovery_key_date_text();
  // Either test is enough to refuse. The lexical one folds "." and ".." without needing the
  // folders to exist, while the other catches a path that enters the vault through a symbolic
  // link.
  auto inside = [&](const fs::path& folder) {
    return lexically_inside(normalize_path_lexically(folder), normalize_path_lexically(f)) ||
           resolves_inside(folder, f);
  };
  // The key is the master key: inside the vault it would be committed and synced with it.
  if (inside(v) || (open_root && inside(*open_root)))
    return std::unexpected(VaultError::recovery_key_inside_vault());
  // Folders are made only after the checks above, so a refused path leaves none behind.
  if (f.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(f.parent_path(), ec);
    if (ec) return std::unexpected(VaultError::recovery_key_write(ec.message()));
  }
  {
    core::SecretString text = recovery_key_file_text(v.string(), date, key.view());
    if (auto w = core::atomic_write(f, text.view()); !w)
      return std::unexpected(VaultError::recovery_key_write(VaultError::io(w.error().message).message()));
  }
  // The key file is already written at this point, so failing to record its place is logged and
  // the save still succeeds.
  auto r = core::update_config(v, [&](core::VaultConfig& c) {
    c.recovery_key_saved_path = f.string();
    c.recovery_key_saved_at = date;
  });
  if (!r)
    log::warn(kRecoveryKeyLog, "Recovery key saved, but its location could not be recorded: {}",
              r.error().message());
  // The path as expanded, not normalised: the same text that was recorded, with any ".." kept.
  return f.string();
}

VaultResult<core::SecretString> recover_with_key(VaultState& vault, const VaultServices& services,
                                                 const core::SecretString& recovery_key,
                                                 core::SecretString new_password,
                                                 std::string_view vault_dir,
                                                 const std::optional<fs::path>& config_dir) {
  auto attempt = vault.unlock_throttle.begin_attempt();
  if (!attempt) return std::unexpected(attempt.error());
  if (count_scalar_values(new_password.view()) < 12)
    return std::unexpected(VaultError::password_too_short());
  const fs::path v = expand_tilde(vault_dir);
  if (auto r = require_vault_key_file(v); !r) return std::unexpected(r.error());
  const core::VaultConfig before = core::read_config(v);
  // Kept in a local because recover_key_file is given a view into it.
  const std::optional<std::string> check = before.master_key_verify;
  const std::string id = before.vault_id.value_or("");
  const fs::path key_path = v / ".zuzovidodod" / "vault.key";

  core::RecoveryKeyProof proof;
  // With no tag to compare, the key has to prove itself before the key file is touched. A 32-byte
  // key is 44 characters of Base64, and text that decodes to another length is refused.
  if (!check) {
    auto decoded = core::base64_decode(core::trim_unicode(recovery_key.view()));
    if (!decoded) return std::unexpected(invalid_key("recovery key is not valid base64"));
    core::SecretBytes candidate(*decoded);
    // Wipes the plain decode buffer as soon as the candidate has been built from it.
    core::secure_zero(decoded->data(), decoded->size());
    if (candidate.size() != 32) return std::unexpected(invalid_key("recovery key must decode to 32 bytes"));
    // The proof tries up to 8 sealed page values and accepts the key if one decrypts. A sealed
    // attachment is used only when no page held a value.
    proof = recovery_proof_for_vault(v);
    if (!proof(candidate.span()))
      return std::unexpected(invalid_key("recovery key does not open this vault's secrets"));
  }
  auto master = core::recover_key_file(recovery_key.view(), new_password.view(), key_path,
                                       check ? std::optional<std::string_view>(*check) : std::nullopt,
                                       proof);
  if (!master) {
    vault.unlock_throttle.record_failure();
    return std::unexpected(VaultError::crypto(master.error()));
  }
  vault.unlock_throttle.reset();
  attempt->finish();

  // Records the tag so that the next reset can compare it directly instead of searching the pages.
  // The settings are read afresh and tested again inside the update, so a tag already there is not
  // replaced.
  if (!core::read_config(v).master_key_verify) {
    const std::string tag = core::recovery_check_tag(master->span());
    auto w = core::update_config(v, [&](core::VaultConfig& c) {
      if (!c.master_key_verify) c.master_key_verify = tag;
    });
    if (!w)
      log::warn(kRecoveryKeyLog, "recovery: could not record master_key_verify: {}",
                w.error().message());
  }
  // Must come before the master key is moved into open_unlocked_vault below.
  std::string text = core::recovery_key_text(master->span());
  core::SecretString answer = core::SecretString::take(text);
  core::SecretBytes group = group_key_for_password(new_password.view(), id);
  // Opened as an unlock opens it: the index, the inbox, the timers, and the local API and the
  // SSH agent as the settings (read after the reset) ask.
  const core::VaultConfig after = core::read_config(v);
  if (auto r = open_unlocked_vault(vault, services, v, std::move(*master), std::move(group), after, config_dir);
      !r)
    return std::unexpected(r.error());
  // Reached only when the vault has opened.
  mark_setup_seen(v);
  return answer;
}

}  // namespace sorvel
