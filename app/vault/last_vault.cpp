/*
 * Reads the remembered vault folder from a text file, offers a default folder below home, and
 * reads which services a vault's settings switch on; a missing file or setting becomes nullopt or
 * "off", not an error.
 */
#include "app/vault/last_vault.h"

#include <string>
#include <system_error>

#include "app/xdg/xdg_dirs.h"
#include "core/util/file.h"
#include "core/vault/settings_file.h"

namespace sorvel::desktop {
namespace fs = std::filesystem;

std::optional<fs::path> find_last_vault(const fs::path& config_dir) {
  auto read = core::read_whole_file(config_dir / "last-vault.txt");
  if (!read) return std::nullopt;
  const std::string& text = *read;
  const char* ws = " \t\r\n\f\v";
  std::size_t b = text.find_first_not_of(ws);
  if (b == std::string::npos) return std::nullopt;
  std::size_t e = text.find_last_not_of(ws);
  // Only the ends are trimmed, so blanks inside a path stay: " /a b\n" has b = 1 and e = 4, giving
  // the 4 characters "/a b".
  fs::path folder = text.substr(b, e - b + 1);
  std::error_code ec;
  if (!fs::is_regular_file(folder / ".zuzovidodod" / "config.json", ec)) return std::nullopt;
  return folder;
}

fs::path default_vault_dir() {
  auto home = home_dir();
  return home ? *home / "Sorvel" : fs::path("~/Sorvel");
}

std::optional<AutostartSettings> autostart_settings(const fs::path& vault) {
  std::error_code ec;
  // Checked first because read_config falls back to defaults, which would hide that the vault has
  // no settings file.
  if (!fs::exists(core::config_path(vault), ec)) return std::nullopt;
  core::VaultConfig config = core::read_config(vault);
  return AutostartSettings{config.local_api_enabled.value_or(false), config.local_api_port,
                           config.ssh_agent_enabled.value_or(false)};
}

}  // namespace sorvel::desktop
