#pragma once
// Where the application keeps its files: the user's home directory and the XDG base
// directories, with the application's own folders named after its identifier.

#include <filesystem>
#include <optional>
#include <string_view>

namespace sorvel::desktop {

// HOME when set and not empty, else the password database's entry.
std::optional<std::filesystem::path> home_dir();

// `XDG_CONFIG_HOME` (when absolute, else ~/.config) joined with the identifier.
std::optional<std::filesystem::path> app_config_dir(std::string_view identifier);
// `XDG_DATA_HOME` (when absolute, else ~/.local/share) joined with the identifier.
std::optional<std::filesystem::path> app_data_dir(std::string_view identifier);
// app_data_dir joined with "logs".
std::optional<std::filesystem::path> app_log_dir(std::string_view identifier);

}  // namespace sorvel::desktop
