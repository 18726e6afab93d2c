#pragma once
// Which vault the application starts with, and what that vault's settings ask to start: read by
// the window's setup step and by the command line, which has no window.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace sorvel::desktop {

// The folder named in last-vault.txt when it holds .zuzovidodod/config.json as a regular file.
std::optional<std::filesystem::path> find_last_vault(const std::filesystem::path& config_dir);
// ~/Sorvel, or the literal "~/Sorvel" when no home directory is known.
std::filesystem::path default_vault_dir();

struct AutostartSettings {
  bool local_api_enabled = false;
  std::uint16_t local_api_port = 0;
  bool ssh_agent_enabled = false;
};
// What the vault's settings ask to start, read as every settings reader does (the backup when
// the main file is unreadable, else the defaults); none when the vault has no settings file.
std::optional<AutostartSettings> autostart_settings(const std::filesystem::path& vault);

}  // namespace sorvel::desktop
