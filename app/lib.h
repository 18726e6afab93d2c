#pragma once
// The desktop application: window shell, plugins, managed states, setup step and tray.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel {

// Builds and runs the desktop application; returns when it has ended. A start-up failure is
// logged, printed, appended to the crash log and ends the process with status 1.
void run_desktop_app();

namespace desktop {

// The user's home directory: HOME when set and not empty, else the password database's entry.
std::optional<std::filesystem::path> home_dir();

// "[<RFC 3339 UTC, +00:00>] STARTUP FAILURE: <error>\n\n" and the panic entry.
std::string startup_failure_entry(std::string_view time, std::string_view error);
std::string panic_entry(std::string_view time, std::string_view message, std::string_view location);
// The current UTC time as the crash log writes it: RFC 3339 with "+00:00".
std::string crash_time_now();
// Appends one entry to ~/.sorvel-crash.log (created 0600); errors are ignored.
void append_crash_entry(const std::string& entry);

// XDG folders of the application, named after its identifier.
std::optional<std::filesystem::path> app_config_dir(std::string_view identifier);
std::optional<std::filesystem::path> app_log_dir(std::string_view identifier);
// The folder named in last-vault.txt when it holds .zuzovidodod/config.json as a regular file.
std::optional<std::filesystem::path> find_last_vault(const std::filesystem::path& config_dir);
// ~/Sorvel, or the literal "~/Sorvel" when no home directory is known.
std::filesystem::path default_vault_dir();

// The tray menu's handler, by the id of the activated entry.
class TrayActions {
 public:
  virtual ~TrayActions() = default;
  virtual void open_main() = 0;
  virtual void request_lock() = 0;
  virtual void quit() = 0;
};
void on_tray_menu_event(TrayActions& actions, std::string_view id);

}  // namespace desktop
}  // namespace sorvel
