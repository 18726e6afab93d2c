#pragma once
// The tray icon with its menu, through libayatana-appindicator3 loaded at run time: a desktop
// without that library simply has no tray. Main thread only.

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace sorvel::shell {

struct TrayItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

// Builds the tray icon and keeps it for the life of the process. True when built, false when the
// library is not installed; an error when the library is there but the icon or menu cannot be
// made. `on_event` gets the id of the activated item.
std::expected<bool, std::string> create_tray(const std::string& app_id, const std::string& tooltip,
                                             const std::vector<TrayItem>& items,
                                             std::function<void(const std::string& id)> on_event);

}  // namespace sorvel::shell
