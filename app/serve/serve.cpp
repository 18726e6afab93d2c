#include "app/serve/serve.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <iterator>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include <openssl/crypto.h>

#include "app/client/api_connection.h"
#include "app/git/git_state.h"
#include "app/git/gitignore.h"
#include "app/git/outside_changes.h"
#include "app/local_api/server.h"
#include "app/pages/tree_watch.h"
#include "app/search/index_follow.h"
#include "app/search/indexing.h"
#include "app/serve/headless_services.h"
#include "app/ssh_agent/server.h"
#include "app/state/runtime.h"
#include "app/vault/open_lock.h"
#include "app/vault/recovery_proof.h"
#include "app/vault/vault_state.h"
#include "core/crypto/key_file.h"
#include "core/pages/text.h"
#include "core/util/log.h"
#include "core/util/utf8.h"
#include "core/vault/settings_file.h"

namespace sorvel::serve {
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

constexpr std::string_view kServeLog = "sorvel_lib::serve";
constexpr const char* kPassphraseVar = "SORVEL_SERVE_PASSPHRASE";

void serve_print_stderr(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Serve mode has no log file: its warnings and errors go to standard error while it lives.
class StderrLog {
 public:
  StderrLog()
      : id_(log::add_listener([](const log::Record& r) {
          if (r.level >= log::Level::Warn) serve_print_stderr(r.text);
        })) {}
  ~StderrLog() { log::remove_listener(id_); }

 private:
  log::ListenerId id_;
};

// The terminal's mode from before echo went off, for a signal's handler to put back.
termios g_terminal_before{};

// A signal that ends the process while echo is off would leave the user's terminal without it:
// the mode goes back first, then the signal ends the process as it would have.
void restore_terminal_and_end(int signal_number) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal_before);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Echo off while a line is typed on a terminal, back on afterwards whatever happens: the end of
// input, an error, or one of the signals that end the process.
class EchoOff {
 public:
  EchoOff() {
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &g_terminal_before) != 0) return;
    struct sigaction restore {};
    restore.sa_handler = restore_terminal_and_end;
    sigemptyset(&restore.sa_mask);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], nullptr, &before_[i]);
      // A signal the caller ignores (nohup) stays ignored.
      if (before_[i].sa_handler != SIG_IGN) ::sigaction(kEndingSignals[i], &restore, nullptr);
    }
    termios quiet = g_terminal_before;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    if (!active_) put_handlers_back();
  }
  ~EchoOff() {
    if (!active_) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal_before);
    put_handlers_back();
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  void put_handlers_back() {
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) ::sigaction(kEndingSignals[i], &before_[i], nullptr);
  }
  struct sigaction before_[std::size(kEndingSignals)] {};
  bool active_ = false;  // echo is off and the handlers are ours
};

std::expected<core::SecretString, std::string> read_password_line() {
  EchoOff echo;
  std::string line;
  char c;
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      core::secure_zero(line.data(), line.capacity());
      return std::unexpected(std::string("cannot read vault password from stdin: ") + std::strerror(errno));
    }
    if (n == 0 || c == '\n') break;
    line.push_back(c);
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.empty()) return std::unexpected(std::string("empty vault password"));
  return core::SecretString::take(line);
}

struct ServeJob {
  fs::path vault, policy;
  std::shared_ptr<HeadlessServices> services;
  std::uint16_t port = 0;
  bool ssh_agent = false;
};

}  // namespace

std::expected<core::SecretString, std::string> read_serve_passphrase() {
  const char* value = std::getenv(kPassphraseVar);
  if (value == nullptr || !core::is_valid_utf8(value))
    return std::unexpected(std::string(kPassphraseVar) + " is not set; it holds the key file's passphrase");
  std::string copy(value);
  // Removing the variable leaves its bytes in the block the kernel shows as the process's
  // environment (/proc/<pid>/environ): wipe them where they lie first.
  core::secure_zero(const_cast<char*>(value), std::strlen(value));
  ::unsetenv(kPassphraseVar);
  core::SecretString passphrase = core::SecretString::take(copy);
  if (core::trim_unicode(passphrase.view()).empty()) return std::unexpected(std::string(kPassphraseVar) + " is empty");
  return passphrase;
}

std::expected<void, std::string> init_serve_key(const fs::path& vault, const fs::path& out) {
  if (auto found = require_vault_key_file(vault); !found) return std::unexpected(found.error().message());
  auto passphrase = read_serve_passphrase();
  if (!passphrase) return std::unexpected(passphrase.error());
  auto password = read_password_line();
  if (!password) return std::unexpected(password.error());
  auto key = core::read_key_file(password->view(), vault / ".zuzovidodod" / "vault.key");
  if (!key) return std::unexpected(std::string("wrong vault password"));
  // The next start needs the new passphrase, where the user may still hold the earlier one.
  std::error_code ec;
  const bool replacing = fs::symlink_status(out, ec).type() != fs::file_type::not_found && !ec;
  if (auto w = core::write_key_file(passphrase->view(), std::as_const(*key).span(), out); !w)
    return std::unexpected("cannot write " + out.string() + ": " + w.error().message());
  if (replacing)
    serve_print_stderr("Replaced the earlier key file " + out.string() +
                       "; the next `serve run` needs this passphrase.");
  serve_print_stderr("Wrote " + out.string() + " (owner-only). Keep " + kPassphraseVar +
                     " with it on the server; the vault password stays here.");
  return {};
}

std::expected<void, std::string> serve_vault(const fs::path& vault, const fs::path& key_file, const fs::path& policy,
                                             std::uint16_t port, bool ssh_agent) {
  auto rules = read_serve_policy(policy);
  if (!rules) return std::unexpected(rules.error());
  if (rules->empty())
    log::warn(kServeLog, "[serve] policy {} has no rules: every request will be refused",
              policy.string());
  if (auto found = require_vault_key_file(vault); !found) return std::unexpected(found.error().message());
  auto passphrase = read_serve_passphrase();
  if (!passphrase) return std::unexpected(passphrase.error());
  auto key = core::read_key_file(passphrase->view(), key_file);
  passphrase->clear();
  const std::string refused = "cannot unlock " + key_file.string() + " with " + kPassphraseVar;
  if (!key) return std::unexpected(refused);
  core::VaultConfig config = core::read_config(vault);
  const std::string foreign = key_file.string() + " does not unlock the vault at " + vault.string();
  if (config.master_key_verify) {
    std::string tag = core::recovery_check_tag(std::as_const(*key).span());
    if (tag.size() != config.master_key_verify->size() ||
        CRYPTO_memcmp(tag.data(), config.master_key_verify->data(), tag.size()) != 0)
      return std::unexpected(foreign);
  } else if (!recovery_proof_for_vault(vault)(std::as_const(*key).span())) {
    // Without a stored check value the key must still open this vault's sealed data; a key of
    // another vault would otherwise seal new secrets that this vault can never read.
    return std::unexpected(foreign);
  }

  // Held for the whole run, from before the index or the history is touched.
  auto claim = VaultOpenLock::take(vault);
  if (!claim) return std::unexpected(claim.error().message());
  if (auto g = ensure_gitignore_block(vault); !g)
    log::warn(kServeLog, "[vault] Could not reconcile .gitignore: {}", g.error().message());

  auto vault_state = std::make_shared<VaultState>();
  if (auto r = vault_state->store_master_key(std::move(*key)); !r) return std::unexpected(std::string("lock poisoned"));
  if (auto r = vault_state->set_root(vault); !r) return std::unexpected(std::string("lock poisoned"));
  asio::io_context io(1);
  std::shared_ptr<GitState> git = new_git_state();
  auto services = std::make_shared<HeadlessServices>(io, std::move(*rules), vault_state, git);
  if (auto opened = open_search_index(vault, services->search_state()); !opened)
    log::warn(kServeLog, "[serve] search index unavailable: {}", opened.error().message());
  // The pages changed while no one served, and those other programs change while serving.
  follow_vault_pages(services->search_state(), [weak = std::weak_ptr<VaultState>(vault_state)] {
    auto held = weak.lock();
    return held ? held->tree_watch() : nullptr;
  });
  git->set_vault_path(vault);
  follow_work_tree(*git, vault_state->tree_watch());
  hold_seal_key(*git, vault_state->master_key());

  ServeJob job{vault, policy, services, port, ssh_agent};
  std::expected<void, std::string> result;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto listener = bind_local_api(io, job.port);
        if (!listener) {
          result = std::unexpected(listener.error());
          co_return;
        }
        auto [sender, receiver] = shutdown_channel();
        // Taken before any banner: a signal sent as soon as one shows must stop the run in order.
        asio::signal_set signals(io, SIGINT, SIGTERM);
        std::shared_ptr<LocalApiServices> shared = job.services;
        if (job.ssh_agent) {
          // The agent answers before it binds: a socket it cannot set up is logged by the
          // listener ("[ssh-agent] stopped: …") while the API goes on serving.
          auto socket = ssh_agent::start_agent(job.services->ssh_agent_state(), shared);
          if (!socket) {
            result = std::unexpected(socket.error());
            co_return;
          }
          serve_print_stderr("sorvel serve: SSH agent on " + socket->string());
        }
        serve_print_stderr("sorvel serve: vault " + job.vault.string() +
                           " on http://127.0.0.1:" + std::to_string(listener->port()) +
                           " (policy " + job.policy.string() + "), Ctrl-C to stop");
        auto served = std::make_shared<std::optional<std::expected<void, std::string>>>();
        asio::co_spawn(
            io,
            [listener = std::move(*listener), shared, receiver = std::move(receiver),
             served]() mutable -> asio::awaitable<void> {
              *served = co_await serve_local_api(std::move(listener), shared, std::move(receiver));
            },
            asio::detached);
        boost::system::error_code ec;
        co_await signals.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        sender.signal_shutdown();
        ssh_agent::stop_agent(job.services->ssh_agent_state());
        // The agent's open connections answer nothing after the signal; the runtime's stop
        // below drops them.
        job.services->ssh_agent_state().closing.request_stop();
        asio::steady_timer tick(io);
        while (!served->has_value()) {
          tick.expires_after(std::chrono::milliseconds(20));
          co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        if (!**served) {
          result = std::unexpected((*served)->error());
          co_return;
        }
        // What the follower knows of the pages is saved before the run ends.
        close_search_index(job.services->search_state());
        if (auto committed = commit_locked(*git); !committed) {
          log::error(kServeLog, "[serve] final commit failed: {}", committed.error().message());
          result = std::unexpected("final commit failed: " + committed.error().message());
        }
      },
      // However the run ends, tasks still open (an agent client that keeps its connection)
      // are dropped with the runtime.
      [&io](std::exception_ptr) { io.stop(); });
  io.run();
  // Key work handed to the blocking pool reports back to this runtime: it goes only once that
  // work is done (a listing stops opening keys at the signal, so at most one derivation is left).
  if (asio::has_service<OutsideTasks>(io)) asio::use_service<OutsideTasks>(io).wait_idle(std::chrono::seconds(30));
  return result;
}

std::expected<void, std::string> run_serve_command(const cli::ServeCommand& command) {
  StderrLog stderr_log;
  auto vault_of = [](const std::optional<fs::path>& v) -> std::expected<fs::path, std::string> {
    if (v) return *v;
    return cli::find_vault_dir();
  };
  if (auto* init = std::get_if<cli::ServeInitKey>(&command)) {
    auto vault = vault_of(init->vault);
    if (!vault) return std::unexpected(vault.error());
    return init_serve_key(*vault, init->out);
  }
  const auto& run = std::get<cli::ServeRun>(command);
  auto vault = vault_of(run.vault);
  if (!vault) return std::unexpected(vault.error());
  // The settings reader would fall back to its defaults, warning of two broken files, for a
  // folder that is not there at all.
  std::error_code ec;
  if (!fs::is_directory(*vault, ec)) return std::unexpected("vault not found at " + vault->string());
  std::uint16_t port = run.port ? *run.port : core::read_config(*vault).local_api_port;
  fs::path policy = run.policy ? *run.policy : *vault / ".zuzovidodod" / "policy.toml";
  return serve_vault(*vault, run.key_file, policy, port, run.ssh_agent);
}

}  // namespace sorvel::serve
