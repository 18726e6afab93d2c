#pragma once
// The folders of a vault that belong to one device and never travel between devices: the
// vault's internals (keys, settings, clients, index), the inbox drop folder and the old
// history kept aside during a history reset. Commits leave them out and checkouts never
// touch them, whatever a tree from elsewhere holds.

#include <array>
#include <filesystem>
#include <string_view>

namespace sorvel::core {

inline constexpr std::array<std::string_view, 3> kDeviceLocalFolders = {".zuzovidodod", ".inbox",
                                                                        ".git.old"};

// True for one of those folders (as a vault-relative path) and every path below it.
bool is_device_local_path(std::string_view path);

// True when `target` (a path below `root`) resolves, through whatever links it passes, to the
// repository folder ".git" or a device-local folder of the vault at `root`, or to no place
// below the root at all. Parts of `target` that do not exist yet count as plain folders.
bool resolves_into_protected_folder(const std::filesystem::path& root,
                                    const std::filesystem::path& target);

}  // namespace sorvel::core
