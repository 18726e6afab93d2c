#pragma once
// What the command line runs without the full program: the parse every run starts with, and the
// commands that only talk to the local API when SORVEL_API_TOKEN gives the token. The
// executable's quick start runs these on its own; the full program runs them the same way once
// it has found its token.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "app/cli/cli.h"
#include "app/cli/command_tree.h"
#include "app/client/api_client.h"

namespace sorvel::cli {

// The parsed command line; help, version and argument errors end the process here, their text
// written (status 0, 0 and 2).
Cli parse_cli_or_exit(std::span<const std::string> args);

// Whether `command` talks to the local API (every command but namespace, log, serve, ssh env,
// mcp and tokens, which work on local files).
bool is_api_command(const CliCommand& command);
// Whether an API command runs in the quick start: all but `ssh add`, which opens the key with
// the crypto library first, and `memory`, whose namespace may come from the project folder's
// name, lowered by the Unicode library.
bool is_quick_api_command(const CliCommand& command);

// SORVEL_API_PORT's port, none when it is unset. A value that is no port ends the process as a
// usage error (status 2), "Error: " and its message on standard error, before any token is sent.
std::optional<std::uint16_t> api_port_or_exit();

// Handled once standard output is flushed and closed; its failure otherwise (finish_stdout).
CliOutcome command_done();

// Runs a command for which is_quick_api_command holds; `run` ends the process with its child's
// status.
std::expected<void, std::string> run_quick_api_command(const ApiConnection& api, CliCommand& command);

// The parse, then a quick API command with its connection from the environment, as run_cli
// would run it. None when the full program is needed: the desktop, MCP, a command on local
// files, `ssh add`, `memory`, or no SORVEL_API_TOKEN.
std::optional<CliOutcome> run_quick_cli(std::span<const std::string> args);

}  // namespace sorvel::cli
