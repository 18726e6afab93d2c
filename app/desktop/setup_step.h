#pragma once
// The setup step the window shell runs once before its event loop: the updater and logging
// facilities, the tray with its menu, the start-up line, and the vault whose settings decide
// what starts on its own.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace sorvel::shell {
class Shell;
}

namespace sorvel::desktop {

std::expected<void, std::string> run_setup(shell::Shell& shell);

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
