#pragma once
// The tray icon with its menu, through libayatana-appindicator3 loaded at run time: a desktop
// without that library simply has no tray. Main thread only.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace sorvel::shell {

struct TrayItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

// The indicator shows an icon by name or by file path only: the window's icon (8-bit RGBA rows
// from the top) is written as "<runtime_dir>/<app_id>/tray-icon.png", the folder 0700 and the
// file 0600, and its path given back. A folder there that is not the user's own is refused.
std::expected<std::filesystem::path, std::string> write_tray_icon(
    const std::filesystem::path& runtime_dir, const std::string& app_id, int width, int height,
    std::span<const std::uint8_t> rgba);

// Builds the tray icon with the image at `icon` (a path, or an icon name) and keeps it for the
// life of the process. True when built, false when the library is not installed; an error when
// the library is there but the icon or menu cannot be made. `on_event` gets the id of the
// activated item.
std::expected<bool, std::string> create_tray(const std::string& app_id, const std::string& icon,
                                             const std::string& tooltip,
                                             const std::vector<TrayItem>& items,
                                             std::function<void(const std::string& id)> on_event);

}  // namespace sorvel::shell
