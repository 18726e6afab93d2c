#include "app/desktop/setup_step.h"

#include <glib.h>

#include <system_error>
#include <vector>

#include "app/context/app_context.h"
#include "app/desktop/logging_setup.h"
#include "app/desktop/tray_adapter.h"
#include "app/local_api/desktop_services.h"
#include "app/shell/shell.h"
#include "app/shell/tray.h"
#include "app/ssh_agent/server.h"
#include "app/xdg/xdg_dirs.h"
#include "core/util/log.h"

namespace sorvel::desktop {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSetupStepLog = "sorvel_lib";

}  // namespace

void auto_start_local_api(const std::shared_ptr<DesktopHost>& host, std::uint16_t port) {
  // Written before the start, which may fail at once on a taken port: its failure line then
  // still comes after this one.
  log::info(kSetupStepLog, "Local API auto-starting on port {} (app launch)", port);
  start_desktop_server(host, port, "Local API auto-start on launch failed: {}");
}

std::expected<void, std::string> run_setup(shell::Shell& shell) {
  const context::AppContext& ctx = shell.context();
  // 1. The updater takes its endpoint and key from the context; no check is made at start.
  log::debug(kSetupStepLog, "updater endpoint {}", ctx.config.updater_endpoint);
  // 2. Logging.
  if (auto r = start_logging(ctx); !r) return r;
  // 3-5. Tray. Its handler lives as long as the process, like the tray itself.
  static ShellTray* tray_actions = nullptr;
  delete tray_actions;
  tray_actions = new ShellTray(shell);
  std::vector<shell::TrayItem> items = {{"tray_open", "Open Sorvel", true},
                                        {"tray_lock", "Lock Vault", true},
                                        {"tray_api_status", "API: checking...", false},
                                        {"tray_quit", "Quit", true}};
  // The window's own icon; without it the tray still has its menu, if nobody can find it.
  std::string tray_icon;
  if (auto file = shell::write_tray_icon(g_get_user_runtime_dir(), ctx.config.identifier, ctx.icon.width,
                                         ctx.icon.height, ctx.icon.rgba))
    tray_icon = file->string();
  else
    log::warn(kSetupStepLog, "[shell] the tray icon has no image: {}", file.error());
  auto tray = shell::create_tray(ctx.config.identifier, tray_icon, "Sorvel", items,
                                 [](const std::string& id) { on_tray_menu_event(*tray_actions, id); });
  if (!tray) return std::unexpected(tray.error());
  // 6.
  log::info(kSetupStepLog, "Sorvel v{} started", ctx.config.version);
  // 7. The vault folder.
  std::optional<fs::path> vault;
  if (auto cfg = app_config_dir(ctx.config.identifier)) vault = find_last_vault(*cfg);
  if (!vault) vault = default_vault_dir();
  // 8. Its settings, only when the file is there.
  auto settings = autostart_settings(*vault);
  if (!settings) return {};
  // 9. The local API.
  if (settings->local_api_enabled) {
    if (auto host = shell.states()->get<DesktopHost>()) auto_start_local_api(host, settings->local_api_port);
  }
  // 10. The SSH agent.
  if (settings->ssh_agent_enabled) {
    if (auto host = shell.states()->get<DesktopHost>()) {
      if (auto started = ssh_agent::start_desktop_agent(host); !started)
        log::error(kSetupStepLog, "[ssh-agent] auto-start on launch failed: {}", started.error());
    }
  }
  return {};
}

}  // namespace sorvel::desktop
