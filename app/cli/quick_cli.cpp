/*
 * Runs the commands that need nothing but the local API and hands everything else back.
 * run_quick_cli parses the arguments, filters by command, checks the port, takes the connection
 * from the environment, runs the command and finishes standard output, in that order. An empty
 * optional means that nothing was run and the caller should go on; a filled one holds the final
 * success or error. Several steps can end the process instead of returning.
 */
#include "app/cli/quick_cli.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <variant>

#include "app/cli/page_commands.h"
#include "app/cli/run_inject.h"
#include "app/cli/tool_commands.h"
#include "app/client/api_connection.h"
#include "app/terminal/output.h"

namespace sorvel::cli {

Cli parse_cli_or_exit(std::span<const std::string> args) {
  std::ostringstream out;
  // The first argument is the program's name and is skipped; subspan(1) on an empty span would be
  // undefined, hence the test.
  auto parsed = parse_command_line(args.empty() ? args : args.subspan(1), out, std::cerr);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    write_stdout(out.str());
    // If the help or version text could not be written out, status 1 replaces the parser's own
    // status.
    if (auto finished = finish_stdout(); !finished) {
      print_failure(finished.error());
      std::exit(1);
    }
    std::exit(exit->status);
  }
  return std::move(std::get<Cli>(parsed));
}

std::optional<std::uint16_t> api_port_or_exit() {
  auto port = api_port_from_environment();
  if (port) return *port;
  print_failure(port.error());
  std::exit(2);
}

CliOutcome command_done() {
  if (auto finished = finish_stdout(); !finished) return std::unexpected(finished.error());
  return true;
}

bool is_api_command(const CliCommand& command) {
  if (auto* ssh = std::get_if<Ssh>(&command)) return !std::holds_alternative<SshEnv>(ssh->command);
  // The list names the exceptions, so a new command type counts as an API command until it is
  // added here.
  return !std::holds_alternative<Namespace>(command) && !std::holds_alternative<Log>(command) &&
         !std::holds_alternative<Serve>(command) && !std::holds_alternative<Mcp>(command) &&
         !std::holds_alternative<Tokens>(command);
}

bool is_quick_api_command(const CliCommand& command) {
  // The variable is null for other commands, so the subcommand is looked at for ssh alone.
  if (auto* ssh = std::get_if<Ssh>(&command); ssh && std::holds_alternative<SshAdd>(ssh->command))
    return false;
  return !std::holds_alternative<Memory>(command) && is_api_command(command);
}

std::expected<void, std::string> run_quick_api_command(const ApiConnection& api, CliCommand& command) {
  if (std::holds_alternative<Status>(command) || std::holds_alternative<Search>(command) ||
      std::holds_alternative<Read>(command) || std::holds_alternative<Create>(command) ||
      std::holds_alternative<Update>(command) || std::holds_alternative<List>(command) ||
      std::holds_alternative<Folders>(command))
    return run_page_command(api, command);
  if (auto* run = std::get_if<Run>(&command)) {
    auto code = run_with_secrets(api, run->env, run->env_file, run->command);
    if (!code) return std::unexpected(code.error());
    std::fflush(stdout);
    // Ends the process here, so command_done does not run after `run`.
    std::exit(*code);
  }
  if (auto* inject = std::get_if<Inject>(&command)) return inject_secrets(api, inject->template_, inject->out);
  if (auto* generate = std::get_if<Generate>(&command)) return run_generate(api, *generate);
  if (auto* audit = std::get_if<Audit>(&command)) return run_audit(api, *audit);
  // What remains under is_quick_api_command is an ssh subcommand other than env and add. A new
  // quick command without its own branch would also end up here.
  return run_ssh_list(api);
}

std::optional<CliOutcome> run_quick_cli(std::span<const std::string> args) {
  Cli cli = parse_cli_or_exit(args);
  // The test for a missing command must come before the dereference in the last condition.
  if (cli.mcp || cli.tray || !cli.command || !is_quick_api_command(*cli.command)) return std::nullopt;
  // Called for its exit on a bad port; the returned value is not needed here.
  api_port_or_exit();
  auto api = api_connection_from_environment();
  if (!api) return std::nullopt;
  auto done = run_quick_api_command(*api, *cli.command);
  // An error fills the optional, so the caller sees a finished, failed command and not a request
  // for the full program.
  if (!done) return std::unexpected(done.error());
  return command_done();
}

}  // namespace sorvel::cli
