#pragma once
// Internals of the window shell, shared by its source files only. Includes GTK and WebKit.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/shell.h"

namespace sorvel::shell {

// Answers one IPC call exactly once, on the main loop, with an envelope the bridge script
// unpacks: {"ok":true,"value":...} or {"ok":false,"error":...}.
class Reply {
 public:
  Reply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~Reply();
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  void answer(commands::IpcAnswer a);  // any thread; later calls are ignored

 private:
  std::atomic<bool> done_{false};
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

using ReplyPtr = std::shared_ptr<Reply>;

struct Shell::Impl {
  Shell* self = nullptr;
  context::AppContext ctx;
  std::shared_ptr<StateRegistry> states;
  ShellHooks hooks;
  ShellOptions options;
  std::string launch_key;

  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  bool activated = false;
  bool window_destroyed = false;
  std::string setup_error;
  int exit_status = 0;
  bool restart_requested = false;
  std::shared_ptr<struct UpdaterOwner> updater;  // made on the first updater call
  std::shared_ptr<Impl*> print_alive;  // the print service's way back to this shell

  void activate();
  void build_window();
  std::string bridge_script() const;
  std::string entry_load_pending;  // the shell's own first load, allowed whatever its address

  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  bool page_is_ours() const;
  // Through ShellOptions::open_external, or the desktop's default program.
  std::expected<void, std::string> open_outside(const std::string& url) const;
};

// The shell's own services ("plugin:<service>|<command>"), already allowed by the grants.
void handle_service_call(Shell::Impl& impl, const std::string& command, const nlohmann::json& args,
                         const ReplyPtr& reply);

// The updater's commands ("updater|…"); false when `command` is not one of them.
bool handle_updater_call(Shell::Impl& impl, std::string_view command, const nlohmann::json& args,
                         const ReplyPtr& reply);

commands::IpcAnswer error_answer(std::string_view text);
commands::IpcAnswer value_answer(const nlohmann::json& value);

}  // namespace sorvel::shell
