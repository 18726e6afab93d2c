#include "core/vault/settings_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <mutex>

#include "core/util/file.h"
#include "core/util/log.h"
#include "core/vault/atomic_write.h"

namespace sorvel::core {

namespace {

std::recursive_mutex& settings_mutex() {
  static std::recursive_mutex m;
  return m;
}

bool exists_at(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

bool holds_record(const std::filesystem::path& p) {
  auto text = read_utf8_file(p);
  return text && VaultConfig::deserialize(*text).has_value();
}

}  // namespace

std::filesystem::path config_path(const std::filesystem::path& root) {
  return root / ".zuzovidodod" / "config.json";
}
std::filesystem::path config_backup_path(const std::filesystem::path& root) {
  return root / ".zuzovidodod" / "config.json.bak";
}
std::filesystem::path config_corrupt_path(const std::filesystem::path& root) {
  return root / ".zuzovidodod" / "config.json.corrupt";
}

VaultConfig read_config(const std::filesystem::path& root) {
  std::lock_guard lock(settings_mutex());
  const auto main = config_path(root);
  const auto backup = config_backup_path(root);
  if (auto text = read_utf8_file(main); !text) {
    log::warn(kSettingsLogTarget, "Failed to read config.json ({}), trying backup",
              text.error().message);
  } else if (auto cfg = VaultConfig::deserialize(*text); cfg) {
    log::debug(kSettingsLogTarget, "read_config: markdown_extensions = {}",
               describe_markdown_extensions(cfg->markdown_extensions));
    return std::move(*cfg);
  } else {
    log::warn(kSettingsLogTarget, "config.json is corrupted ({}), trying backup", cfg.error());
  }
  if (exists_at(backup)) {
    if (auto text = read_utf8_file(backup)) {
      if (auto cfg = VaultConfig::deserialize(*text)) {
        log::warn(kSettingsLogTarget, "Recovered config from config.json.bak");
        (void)atomic_write(main, *text);
        return std::move(*cfg);
      }
    }
  }
  log::error(kSettingsLogTarget, "Both config.json and backup corrupted \u2014 using defaults");
  return VaultConfig::default_config();
}

VaultResult<void> write_config(const std::filesystem::path& root, const VaultConfig& config) {
  std::lock_guard lock(settings_mutex());
  const auto main = config_path(root);
  log::debug(kSettingsLogTarget, "write_config: markdown_extensions = {}",
             describe_markdown_extensions(config.markdown_extensions));
  const auto aside = config_corrupt_path(root);
  // Copying an unreadable main file over the backup, and the write after that, would destroy
  // the vault's identity and check value without anyone having seen them.
  if (exists_at(main) && !holds_record(main) && !exists_at(aside) &&
      std::rename(main.c_str(), aside.c_str()) == 0) {
    log::warn(kSettingsLogTarget, "Kept the unreadable config.json as config.json.corrupt");
  } else if (auto old = read_whole_file(main)) {
    (void)atomic_write(config_backup_path(root), *old);
  }
  std::string text;
  try {
    text = config.to_pretty_json();
  } catch (const std::exception& e) {
    return std::unexpected(VaultError::json(e.what()));
  }
  if (auto w = atomic_write(main, text); !w)
    return std::unexpected(VaultError::io(w.error().message));
  return {};
}

VaultResult<VaultConfig> update_config(const std::filesystem::path& root,
                                       const std::function<void(VaultConfig&)>& change) {
  std::lock_guard lock(settings_mutex());
  VaultConfig cfg = read_config(root);
  change(cfg);
  if (auto w = write_config(root, cfg); !w) return std::unexpected(w.error());
  return cfg;
}

}  // namespace sorvel::core
