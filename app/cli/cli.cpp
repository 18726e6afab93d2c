#include "app/cli/cli.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <variant>

#include "app/cli/api_connection.h"
#include "app/cli/command_tree.h"
#include "app/cli/mcp_commands.h"
#include "app/cli/memory_commands.h"
#include "app/cli/namespace.h"
#include "app/cli/page_commands.h"
#include "app/cli/run_inject.h"
#include "app/cli/tokens_log.h"
#include "app/cli/tool_commands.h"
#include "app/mcp/server.h"
#include "app/serve/serve.h"
#include "app/ssh_agent/server.h"

namespace sorvel::cli {
namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

std::expected<void, std::string> print_ssh_env() {
  auto path = ssh_agent::agent_socket_path();
  if (!path) return std::unexpected(path.error());
  std::string line = "export SSH_AUTH_SOCK=\"" + path->string() + "\"\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return {};
}

// Stage one: the commands that need no API connection. None when `command` is not one of them.
std::optional<std::expected<void, std::string>> run_local_command(CliCommand& command) {
  if (auto* ns = std::get_if<Namespace>(&command)) {
    if (!ns->command) return run_namespace_show();
    return std::visit(Overload{[](const NamespaceShow&) { return run_namespace_show(); },
                               [](const NamespaceInit& i) { return run_namespace_init(i.name); },
                               [](const NamespaceTrust&) { return run_namespace_trust(); }},
                      *ns->command);
  }
  if (auto* log = std::get_if<Log>(&command)) {
    auto vault = find_vault_dir();
    if (!vault) return std::unexpected(vault.error());
    return run_log_command(*vault, log->limit, log->client, log->month);
  }
  if (auto* serve = std::get_if<Serve>(&command)) return serve::run_serve_command(serve->command);
  if (auto* ssh = std::get_if<Ssh>(&command); ssh && std::holds_alternative<SshEnv>(ssh->command))
    return print_ssh_env();
  if (auto* mcp = std::get_if<Mcp>(&command)) return run_mcp_command(mcp->command);
  if (auto* tokens = std::get_if<Tokens>(&command)) return run_tokens_command(tokens->command);
  return std::nullopt;
}

std::expected<void, std::string> run_api_command(const ApiConnection& api, CliCommand& command) {
  if (std::holds_alternative<Status>(command) || std::holds_alternative<Search>(command) ||
      std::holds_alternative<Read>(command) || std::holds_alternative<Create>(command) ||
      std::holds_alternative<Update>(command) || std::holds_alternative<List>(command) ||
      std::holds_alternative<Folders>(command))
    return run_page_command(api, command);
  if (auto* run = std::get_if<Run>(&command)) {
    auto code = run_with_secrets(api, run->env, run->env_file, run->command);
    if (!code) return std::unexpected(code.error());
    std::fflush(stdout);
    std::exit(*code);
  }
  if (auto* inject = std::get_if<Inject>(&command)) return inject_secrets(api, inject->template_, inject->out);
  if (auto* memory = std::get_if<Memory>(&command)) return run_memory_command(api, memory->command);
  if (auto* generate = std::get_if<Generate>(&command)) return run_generate(api, *generate);
  if (auto* audit = std::get_if<Audit>(&command)) return run_audit(api, *audit);
  const auto& ssh = std::get<Ssh>(command).command;
  if (auto* add = std::get_if<SshAdd>(&ssh)) return run_ssh_add(api, *add);
  return run_ssh_list(api);
}

}  // namespace

CliOutcome run_cli(std::span<const std::string> args) {
  auto parsed = parse_command_line(args.empty() ? args : args.subspan(1), std::cout, std::cerr);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    std::fflush(stdout);
    std::exit(exit->status);
  }
  Cli& cli = std::get<Cli>(parsed);
  if (cli.mcp) {
    mcp::run_mcp_server();
    return true;
  }
  if (cli.tray) {
    setenv("SORVEL_TRAY_ONLY", "1", 1);
    return false;
  }
  if (!cli.command) return false;

  if (auto local = run_local_command(*cli.command)) {
    if (!*local) return std::unexpected(local->error());
    return true;
  }
  auto api = load_api_connection();
  if (!api) return std::unexpected(api.error());
  auto done = run_api_command(*api, *cli.command);
  if (!done) return std::unexpected(done.error());
  return true;
}

}  // namespace sorvel::cli
