#include "app/lib.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/commands/dispatch.h"
#include "app/commands/ui_commands.h"
#include "app/context/app_context.h"
#include "app/context/web_app_origin.h"
#include "app/desktop/crash_log.h"
#include "app/desktop/setup_step.h"
#include "app/local_api/desktop_services.h"
#include "app/managed_states.h"
#include "app/share/share_client.h"
#include "app/shell/shell.h"
#include "app/state/runtime.h"
#include "app/sync/v2/account_link.h"
#include "app/sync/v2/sync_managed.h"
#include "app/vault/vault_state.h"
#include "app/xdg/xdg_dirs.h"
#include "core/util/log.h"

namespace sorvel {
namespace desktop {
namespace {

constexpr std::string_view kLibLog = "sorvel_lib";
constexpr std::size_t kContextStack = 8u << 20;  // 8 MiB

struct ContextJob {
  std::string web_app_origin;
  std::optional<context::AppContext> result;
  std::string panic;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = context::build_generated_context(context::embedded_assets(), job->web_app_origin);
  } catch (const std::exception& e) {
    job->panic = e.what();
  } catch (...) {
    job->panic = "unknown";
  }
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack and waits; ends the process with 101 when
// that thread cannot run or fails.
context::AppContext build_context_on_own_thread(std::string web_app_origin) {
  ContextJob job;
  job.web_app_origin = std::move(web_app_origin);
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, kContextStack) == 0 &&
                 pthread_create(&thread, &attr, build_context_thread, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) job.panic = "unable to create thread with 8MiB stack";
  else pthread_join(thread, nullptr);
  if (!job.result) {
    std::string entry = panic_entry(crash_time_now(), job.panic, "app/lib.cpp:0:0");
    append_crash_entry(entry);
    std::fputs((entry + "\n").c_str(), stderr);
    std::fputs("fatal: the generated application context panicked during its creation\n", stderr);
    std::exit(101);
  }
  return std::move(*job.result);
}


// Everything the window runs, on the runtime that `desktop_main` keeps until it is all gone.
int run_desktop(AsyncRuntime& runtime) {
  auto states = std::make_shared<StateRegistry>();
  if (auto registered = register_managed_states(*states); !registered)
    return report_startup_failure(registered.error());
  // The application handle the local API's services are made of; the states it hands out
  // live as long as the registry.
  auto host = std::make_shared<DesktopHost>(states, runtime);
  if (!states->manage(host, "sorvel_lib::local_api::services::DesktopHost"))
    return report_startup_failure("the managed state sorvel_lib::local_api::services::DesktopHost is registered twice");
  auto origin = context::web_app_origin_for_process(std::getenv(context::kWebAppOriginTestVar));
  if (!origin) return report_startup_failure(origin.error());
  context::AppContext ctx = build_context_on_own_thread(origin->origin);
  // A local stand-in of the hosted service speaks plain http; every client of the service
  // allows that only then.
  if (origin->stand_in) {
    log::warn(kLibLog, "the hosted service is the local stand-in at {}", origin->origin);
    allow_loopback_http_for_account_link(true);
    if (auto sync_v2 = states->get<SyncV2Managed>()) sync_v2->client_options.allow_loopback_http = true;
  }
  ShareServiceOptions share_service = share_service_options();
  share_service.allow_loopback_http = origin->stand_in;
  share_service.base_url = ctx.config.web_app_origin;
  share_service.update_endpoint = ctx.config.updater_endpoint;
  share_service.current_version = ctx.config.version;
  set_share_service_options(std::move(share_service));
  commands::CryptoCommandEnv crypto_env;
  crypto_env.config_dir = app_config_dir(ctx.config.identifier);
  if (!commands::register_ui_commands(commands::command_table(), crypto_env))
    return report_startup_failure("a user-interface command is registered twice");

  shell::ShellHooks hooks;
  hooks.setup = [host](shell::Shell& s) {
    if (auto vault = s.states()->get<VaultState>())
      vault->set_event_sink(
          [&s](std::string_view event, const nlohmann::json& payload) { s.emit(event, payload); });
    host->set_emitter([&s](std::string_view event, const std::string& payload) { s.emit_json(event, payload); });
    return run_setup(s);
  };
  hooks.dispatch = [&runtime](commands::IpcCall call) {
    return commands::invoke_handler(std::move(call), commands::command_table(), runtime);
  };
  hooks.on_second_instance = [](shell::Shell& s) {
    // The arguments of the second launch are ignored; a hidden window stays hidden.
    log::info(kLibLog, "[shell] second launch: restoring and focusing the main window");
    s.unminimize_main();
    s.focus_main();
  };
  std::expected<int, std::string> r;
  {
    shell::Shell shell(std::move(ctx), states, std::move(hooks));
    r = shell.run();
    // The vault's threads and the local API outlive the window: they must stop reaching it.
    if (auto vault = states->get<VaultState>()) vault->set_event_sink(nullptr);
    host->set_emitter(nullptr);
  }
  end_managed_states(*states);
  if (!r) return report_startup_failure(r.error());
  return *r;
}

int desktop_main() {
  install_crash_hook();
  // The states hold timers and tasks of the runtime's io_context (the local API's shutdown
  // waiters among them): they are stopped and gone while it still runs.
  AsyncRuntime runtime;
  return run_desktop(runtime);
}

}  // namespace
}  // namespace desktop

}  // namespace sorvel

extern "C" int sorvel_window_main() { return sorvel::desktop::desktop_main(); }
