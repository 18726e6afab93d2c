#include "app/lib.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "app/commands/dispatch.h"
#include "app/context/app_context.h"
#include "app/shell/shell.h"
#include "app/shell/tray.h"
#include "app/state/managed_states.h"
#include "app/state/runtime.h"
#include "core/util/json.h"
#include "core/util/log.h"
#include "core/util/time.h"
#include "quernix/common/log.h"

namespace sorvel {
namespace desktop {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "sorvel_lib";
constexpr std::size_t kLogFileMax = 2'000'000;
constexpr std::size_t kContextStack = 8u << 20;  // 8 MiB

std::optional<fs::path> xdg_dir(const char* var, const char* fallback_below_home) {
  const char* v = std::getenv(var);
  if (v != nullptr && v[0] == '/') return fs::path(v);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback_below_home;
}

std::terminate_handler previous_terminate = nullptr;

// C++ has no panic hook; an uncaught exception or a failed noexcept reaching std::terminate is
// our equivalent, so that is where the crash entry is written.
[[noreturn]] void crash_terminate() {
  std::string message = "unknown";
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      message = ex.what();
    } catch (...) {
    }
  }
  std::string entry = panic_entry(crash_time_now(), message, "unknown:0:0");
  append_crash_entry(entry);
  std::fputs((entry + "\n").c_str(), stderr);
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

struct ContextJob {
  std::optional<context::AppContext> result;
  std::string panic;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = context::build_generated_context(context::embedded_assets());
  } catch (const std::exception& e) {
    job->panic = e.what();
  } catch (...) {
    job->panic = "unknown";
  }
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack and waits; ends the process with 101 when
// that thread cannot run or fails.
context::AppContext build_context_on_own_thread() {
  ContextJob job;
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

std::expected<void, std::string> start_logging(const context::AppContext& ctx) {
  auto dir = app_log_dir(ctx.config.identifier);
  if (!dir) return std::unexpected(std::string("cannot determine the log directory"));
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected("cannot create the log directory " + dir->string() + ": " + ec.message());
  log::set_level("", log::Level::Info);
  for (const char* t : {"quernix", "quernix::indexer", "quernix::directory"}) log::set_level(t, log::Level::Warn);
  for (const std::string& name : {ctx.config.product_name + ".log", std::string("sorvel.log")}) {
    if (!log::open_log_file(*dir / name, kLogFileMax)) {
      return std::unexpected("cannot open the log file " + (*dir / name).string());
    }
  }
  log::enable_stdout();
  quernix::log::set_sink([](quernix::log::Level level, std::string_view target, std::string_view text) {
    using Q = quernix::log::Level;
    log::Level l = level == Q::Trace   ? log::Level::Trace
                   : level == Q::Debug ? log::Level::Debug
                   : level == Q::Info  ? log::Level::Info
                   : level == Q::Warn  ? log::Level::Warn
                                       : log::Level::Error;
    log::write(l, target, text);
  });
  return {};
}

struct AutostartSettings {
  bool local_api_enabled = false;
  std::uint64_t local_api_port = 0;
  bool ssh_agent_enabled = false;
};

// The three settings the start-up needs; nothing when the file cannot be read as settings.
std::optional<AutostartSettings> read_autostart_settings(const fs::path& vault) {
  std::ifstream in(vault / ".zuzovidodod" / "config.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  auto doc = core::parse_json(ss.str());
  if (!doc || !doc->is_object()) return std::nullopt;
  AutostartSettings s;
  auto flag = [&](const char* key) {
    auto it = doc->find(key);
    return it != doc->end() && it->is_boolean() && it->get<bool>();
  };
  s.local_api_enabled = flag("local_api_enabled");
  s.ssh_agent_enabled = flag("ssh_agent_enabled");
  if (auto it = doc->find("local_api_port"); it != doc->end() && it->is_number_unsigned()) {
    s.local_api_port = it->get<std::uint64_t>();
  }
  return s;
}

class ShellTray final : public TrayActions {
 public:
  explicit ShellTray(shell::Shell& s) : shell_(s) {}
  void open_main() override {
    shell_.show_main();
    shell_.unminimize_main();
    shell_.focus_main();
  }
  void request_lock() override { shell_.emit("vault-lock-requested", nullptr); }
  void quit() override { shell_.quit(0); }

 private:
  shell::Shell& shell_;
};

std::expected<void, std::string> run_setup(shell::Shell& shell) {
  const context::AppContext& ctx = shell.context();
  // 1. The updater takes its endpoint and key from the context; no check is made at start.
  log::debug(kTarget, "updater endpoint {}", ctx.config.updater_endpoint);
  // 2. Logging.
  if (auto r = start_logging(ctx); !r) return r;
  // 3-5. Tray.
  static ShellTray* tray_actions = nullptr;
  delete tray_actions;
  tray_actions = new ShellTray(shell);
  std::vector<shell::TrayItem> items = {{"tray_open", "Open Sorvel", true},
                                        {"tray_lock", "Lock Vault", true},
                                        {"tray_api_status", "API: checking...", false},
                                        {"tray_quit", "Quit", true}};
  auto tray = shell::create_tray(ctx.config.identifier, "Sorvel", items,
                                 [](const std::string& id) { on_tray_menu_event(*tray_actions, id); });
  if (!tray) return std::unexpected(tray.error());
  // 6.
  log::info(kTarget, "Sorvel v{} started", ctx.config.version);
  // 7. The vault folder.
  std::optional<fs::path> vault;
  if (auto cfg = app_config_dir(ctx.config.identifier)) vault = find_last_vault(*cfg);
  if (!vault) vault = default_vault_dir();
  // 8. Its settings, only when the file is there.
  std::error_code ec;
  if (!fs::exists(*vault / ".zuzovidodod" / "config.json", ec)) return {};
  auto settings = read_autostart_settings(*vault);
  if (!settings) return {};
  // 9-10. The local API and the SSH agent are separate subsystems of later builds.
  if (settings->local_api_enabled) {
    log::info(kTarget, "Local API auto-start on port {} skipped: the local API is not part of this build",
              settings->local_api_port);
  }
  if (settings->ssh_agent_enabled) {
    log::info(kTarget, "SSH agent auto-start skipped: the SSH agent is not part of this build");
  }
  return {};
}

int desktop_main() {
  previous_terminate = std::set_terminate(crash_terminate);
  auto states = std::make_shared<StateRegistry>();
  SORVEL_INVARIANT(register_managed_states(*states), "assertion failed: each managed state registered once");
  AsyncRuntime runtime;
  context::AppContext ctx = build_context_on_own_thread();

  shell::ShellHooks hooks;
  hooks.setup = [](shell::Shell& s) { return run_setup(s); };
  hooks.dispatch = [&runtime](commands::IpcCall call) {
    return commands::invoke_handler(std::move(call), commands::command_table(), runtime);
  };
  hooks.on_second_instance = [](shell::Shell& s) {
    // The arguments of the second launch are ignored; a hidden window stays hidden.
    log::info(kTarget, "[shell] second launch: restoring and focusing the main window");
    s.unminimize_main();
    s.focus_main();
  };
  shell::Shell shell(std::move(ctx), states, std::move(hooks));
  auto r = shell.run();
  if (!r) {
    std::string message = "fatal: the desktop application failed to start: " + r.error();
    log::error(kTarget, "{}", message);
    std::fputs((message + "\n").c_str(), stderr);
    append_crash_entry(startup_failure_entry(crash_time_now(), r.error()));
    return 1;
  }
  return *r;
}

}  // namespace

std::optional<fs::path> home_dir() {
  const char* h = std::getenv("HOME");
  if (h != nullptr && h[0] != '\0') return fs::path(h);
  struct passwd pw;
  struct passwd* out = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &out) == 0 && out != nullptr && out->pw_dir != nullptr &&
      out->pw_dir[0] != '\0') {
    return fs::path(out->pw_dir);
  }
  return std::nullopt;
}

std::string startup_failure_entry(std::string_view time, std::string_view error) {
  return "[" + std::string(time) + "] STARTUP FAILURE: " + std::string(error) + "\n\n";
}

std::string panic_entry(std::string_view time, std::string_view message, std::string_view location) {
  return "[" + std::string(time) + "] PANIC: " + std::string(message) + "\nLocation: " + std::string(location) +
         "\n\n";
}

std::string crash_time_now() {
  std::string t = core::format_rfc3339(core::utc_now());
  if (!t.empty() && t.back() == 'Z') t.replace(t.size() - 1, 1, "+00:00");
  return t;
}

void append_crash_entry(const std::string& entry) {
  auto home = home_dir();
  if (!home) return;
  std::string path = (*home / ".sorvel-crash.log").string();
  // 0600: the entries can carry paths and error texts of the user's vault.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t off = 0;
  while (off < entry.size()) {
    ssize_t n = ::write(fd, entry.data() + off, entry.size() - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::optional<fs::path> app_config_dir(std::string_view identifier) {
  auto base = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!base) return std::nullopt;
  return *base / std::string(identifier);
}

std::optional<fs::path> app_log_dir(std::string_view identifier) {
  auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / std::string(identifier) / "logs";
}

std::optional<fs::path> find_last_vault(const fs::path& config_dir) {
  std::ifstream in(config_dir / "last-vault.txt", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  const char* ws = " \t\r\n\f\v";
  std::size_t b = text.find_first_not_of(ws);
  if (b == std::string::npos) return std::nullopt;
  std::size_t e = text.find_last_not_of(ws);
  fs::path folder = text.substr(b, e - b + 1);
  std::error_code ec;
  if (!fs::is_regular_file(folder / ".zuzovidodod" / "config.json", ec)) return std::nullopt;
  return folder;
}

fs::path default_vault_dir() {
  auto home = home_dir();
  return home ? *home / "Sorvel" : fs::path("~/Sorvel");
}

void on_tray_menu_event(TrayActions& actions, std::string_view id) {
  if (id == "tray_open") actions.open_main();
  else if (id == "tray_lock") actions.request_lock();
  else if (id == "tray_quit") actions.quit();
}

}  // namespace desktop

void run_desktop_app() {
  int status = desktop::desktop_main();
  if (status != 0) {
    std::fflush(nullptr);
    std::exit(status);
  }
}

}  // namespace sorvel
