#include "app/cli/cli.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <variant>

#include "app/cli/api_connection.h"
#include "app/cli/command_tree.h"
#include "app/cli/namespace.h"
#include "app/cli/page_commands.h"

namespace sorvel::cli {
namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

std::expected<void, std::string> not_built(std::string_view name) {
  return std::unexpected("`sorvel " + std::string(name) + "` is not available in this build yet");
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
  if (std::holds_alternative<Log>(command)) return not_built("log");
  if (std::holds_alternative<Serve>(command)) return not_built("serve");
  if (auto* ssh = std::get_if<Ssh>(&command); ssh && std::holds_alternative<SshEnv>(ssh->command))
    return not_built("ssh env");
  if (std::holds_alternative<Mcp>(command)) return not_built("mcp");
  if (std::holds_alternative<Tokens>(command)) return not_built("tokens");
  return std::nullopt;
}

std::expected<void, std::string> run_api_command(const ApiConnection& api, CliCommand& command) {
  if (std::holds_alternative<Status>(command) || std::holds_alternative<Search>(command) ||
      std::holds_alternative<Read>(command) || std::holds_alternative<Create>(command) ||
      std::holds_alternative<Update>(command) || std::holds_alternative<List>(command) ||
      std::holds_alternative<Folders>(command))
    return run_page_command(api, command);
  if (std::holds_alternative<Run>(command)) return not_built("run");
  if (std::holds_alternative<Inject>(command)) return not_built("inject");
  if (std::holds_alternative<Memory>(command)) return not_built("memory");
  if (std::holds_alternative<Generate>(command)) return not_built("generate");
  if (std::holds_alternative<Audit>(command)) return not_built("audit");
  return not_built("ssh");
}

}  // namespace

CliOutcome run_cli(std::span<const std::string> args) {
  auto parsed = parse_command_line(args.empty() ? args : args.subspan(1), std::cout, std::cerr);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    std::fflush(stdout);
    std::exit(exit->status);
  }
  Cli& cli = std::get<Cli>(parsed);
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
