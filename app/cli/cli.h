#pragma once
// The command-line client's front door: parses the process's command line and runs the
// subcommand it names. Only subcommands whose subsystems exist are registered.

#include <expected>
#include <span>
#include <string>

namespace sorvel::cli {

// true: the command line was handled (a subcommand ran); false: it is not for the command
// line (no subcommand, or `--tray`, which first sets SORVEL_TRAY_ONLY=1); an error: the
// subcommand's message. A command line the parser rejects prints usage on standard error and
// ends the process with status 2; help and version print their text and end it with status 0.
using CliOutcome = std::expected<bool, std::string>;
CliOutcome run_cli(std::span<const std::string> args);

}  // namespace sorvel::cli
