#pragma once
// Our window shell on GTK 3 and WebKitGTK 4.1: the main window from the application context, the
// "sorvel" URL scheme that serves the embedded interface with its content security policy, the
// IPC bridge (a script message handler with reply) and the shell's own services (dialogs,
// clipboard, opener, process, window, updater) behind the grants. Single instance through
// GtkApplication on the session bus. GTK stays out of this header.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/commands/dispatch.h"
#include "app/context/app_context.h"
#include "app/update/update_fetch.h"

namespace sorvel::shell {

class Shell;

struct ShellOptions {
  std::string app_id;         // empty: the context's identifier
  bool single_instance = true;
  std::string entry_url;      // empty: the context's entry page
  UpdateFetchOptions updater_fetch;
  std::filesystem::path update_install_target;  // empty: the running executable
  // Opens an address outside the window (links the page follows, the opener service); empty:
  // the desktop's default program. Tests record the address instead.
  std::function<std::expected<void, std::string>(const std::string& url)> open_external;
};

struct ShellHooks {
  // Runs once in the primary instance before the main window exists; an error ends the run.
  std::function<std::expected<void, std::string>(Shell&)> setup;
  // The application's own commands (names without "plugin:"); false means "not found".
  std::function<bool(commands::IpcCall)> dispatch;
  // A second launch of the program reached this (primary) instance.
  std::function<void(Shell&)> on_second_instance;
  // The main window's page finished loading (used by tests and the start-up benchmark).
  std::function<void(Shell&)> on_page_loaded;
};

class Shell {
 public:
  Shell(context::AppContext ctx, std::shared_ptr<StateRegistry> states, ShellHooks hooks,
        ShellOptions options = {});
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the event loop until the application quits. An error when the display cannot be
  // opened, the setup step fails or the window cannot be built. A second instance hands its
  // launch to the first and returns at once.
  std::expected<int, std::string> run();

  // Sends an event to the interface while the main view shows the application's own page;
  // callable from any thread.
  void emit(std::string_view event, const nlohmann::json& payload);
  // The same with the payload already written as JSON text (its key order kept).
  void emit_json(std::string_view event, const std::string& payload_json);
  // Main-window operations; callable from any thread, they run on the main loop.
  void show_main();
  void unminimize_main();
  void focus_main();
  void quit(int status);
  // Runs `fn` on the main loop.
  void post(std::function<void()> fn);

  // For tests: runs `script` in the main window's page and hands the JSON of its result
  // (or the error text) to `done`, on the main loop. Promises are awaited.
  void evaluate(std::string script, std::function<void(bool ok, std::string result)> done);
  bool main_window_visible() const;
  // Inner size of the main window in logical pixels.
  std::pair<int, int> main_window_size() const;
  void resize_main(int width, int height);
  // As the window manager's close button: the page hears "close-requested" first.
  void request_close_main();
  // The same close request, after which the application ends with `status`; without a shown
  // window to ask, it ends at once.
  void close_main_then_quit(int status);

  const context::AppContext& context() const;
  const std::shared_ptr<StateRegistry>& states() const;
  // Random per launch; the bridge script carries it in every call.
  const std::string& launch_key() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sorvel::shell
