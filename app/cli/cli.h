#pragma once
// The executable's front door: parses the command line against the command tree and chooses
// the desktop application or one command. Commands that work on local files only (log, serve,
// ssh env, mcp, tokens, namespace) run without the local API; every other command first loads
// the API connection, which may register this command line as an API client of the vault.

#include <expected>
#include <span>
#include <string>

namespace sorvel::cli {

// true: Handled, a command ran and succeeded; false: NotHandled, the desktop application is to
// start (no subcommand, or `--tray`, which first sets SORVEL_TRAY_ONLY=1); an error: Failed,
// the command's message without "Error: " (empty for a reader of standard output that went away:
// status 1 and no line). Help, version and argument errors end the process
// inside (status 0, 0 and 2), as does `run` with its child's status. `args` start with the
// program's name.
using CliOutcome = std::expected<bool, std::string>;
CliOutcome run_cli(std::span<const std::string> args);

}  // namespace sorvel::cli
