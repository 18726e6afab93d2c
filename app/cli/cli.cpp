/*
 * Turns parsed arguments into an outcome by testing them in a fixed order: the MCP server, the
 * tray flag, no command at all, a local command, and last a command that goes through the API
 * connection. The two dispatchers narrow the command variant by elimination, so their last lines
 * rely on the split that is_api_command made before them. Errors travel up as the string of
 * std::expected, and nothing here prints them.
 */
#include "app/cli/cli.h"

#include <cstdio>
#include <cstdlib>
#include <variant>

#include "app/cli/command_tree.h"
#include "app/cli/mcp_commands.h"
#include "app/cli/memory_commands.h"
#include "app/cli/quick_cli.h"
#include "app/cli/tokens_log.h"
#include "app/cli/tool_commands.h"
#include "app/client/api_connection.h"
#include "app/client/namespace.h"
#include "app/mcp/server.h"
#include "app/serve/serve.h"
#include "app/ssh_agent/server.h"
#include "app/terminal/output.h"
#include "core/util/overload.h"

namespace sorvel::cli {
namespace {

std::expected<void, std::string> print_ssh_env() {
  auto path = ssh_agent::agent_socket_path();
  if (!path) return std::unexpected(path.error());
  write_stdout("export SSH_AUTH_SOCK=\"" + path->string() + "\"\n");
  return {};
}

// The commands that need no API connection.
std::expected<void, std::string> run_local_command(CliCommand& command) {
  if (auto* ns = std::get_if<Namespace>(&command)) {
    if (!ns->command) return run_namespace_show();
    return std::visit(
        core::Overload{[](const NamespaceShow&) { return run_namespace_show(); },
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
  // The inner subcommand is not looked at, so whatever reaches this line prints the environment;
  // `list` and `add` must already have gone to the API side.
  if (std::holds_alternative<Ssh>(command)) return print_ssh_env();
  if (auto* mcp = std::get_if<Mcp>(&command)) return run_mcp_command(mcp->command);
  // std::get throws for any other alternative, so a new local command needs its own branch above
  // this line.
  return run_tokens_command(std::get<Tokens>(command).command);
}

std::expected<void, std::string> run_api_command(const ApiConnection& api, CliCommand& command) {
  // An Ssh command other than `add` falls through to run_quick_api_command.
  if (auto* ssh = std::get_if<Ssh>(&command))
    if (auto* add = std::get_if<SshAdd>(&ssh->command)) return run_ssh_add(api, *add);
  if (auto* memory = std::get_if<Memory>(&command)) return run_memory_command(api, memory->command);
  return run_quick_api_command(api, command);
}

}  // namespace

CliOutcome run_cli(std::span<const std::string> args) {
  Cli cli = parse_cli_or_exit(args);
  if (cli.mcp) {
    mcp::run_mcp_server();
    return true;
  }
  if (cli.tray) {
    setenv("SORVEL_TRAY_ONLY", "1", 1);
    return false;
  }
  if (!cli.command) return false;

  if (!is_api_command(*cli.command)) {
    if (auto done = run_local_command(*cli.command); !done) return std::unexpected(done.error());
    return command_done();
  }
  api_port_or_exit();
  auto api = load_api_connection();
  if (!api) return std::unexpected(api.error());
  auto done = run_api_command(*api, *cli.command);
  if (!done) return std::unexpected(done.error());
  return command_done();
}

}  // namespace sorvel::cli
