#pragma once
// The tray menu's handler, `on_tray_menu_event`, by the id of the activated entry, and the
// adapter that turns its actions into requests to the window shell.

#include <string_view>

namespace sorvel::shell {
class Shell;
}

namespace sorvel::desktop {

class TrayActions {
 public:
  virtual ~TrayActions() = default;
  virtual void open_main() = 0;
  virtual void request_lock() = 0;
  virtual void quit() = 0;
};

// Ids are compared as whole texts; any other id does nothing.
void on_tray_menu_event(TrayActions& actions, std::string_view id);

// Open shows, unminimises and focuses "main"; lock emits "vault-lock-requested"; quit asks the
// main window to close as its close button does (the page hears it first), then ends the
// application with status 0.
class ShellTray final : public TrayActions {
 public:
  explicit ShellTray(shell::Shell& s) : shell_(s) {}
  void open_main() override;
  void request_lock() override;
  void quit() override;

 private:
  shell::Shell& shell_;
};

}  // namespace sorvel::desktop
