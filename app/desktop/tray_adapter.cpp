#include "app/desktop/tray_adapter.h"

#include "app/shell/shell.h"

namespace sorvel::desktop {

void on_tray_menu_event(TrayActions& actions, std::string_view id) {
  if (id == "tray_open") actions.open_main();
  else if (id == "tray_lock") actions.request_lock();
  else if (id == "tray_quit") actions.quit();
}

void ShellTray::open_main() {
  shell_.show_main();
  shell_.unminimize_main();
  shell_.focus_main();
}

void ShellTray::request_lock() { shell_.emit("vault-lock-requested", nullptr); }

// The page stores what is typed first, as for the window's own close.
void ShellTray::quit() { shell_.close_main_then_quit(0); }

}  // namespace sorvel::desktop
