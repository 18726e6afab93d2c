#pragma once
// The page commands of the command line: status, search, read, create, update, list and
// folders, each one request to the local API with its reply printed as pretty JSON.

#include <expected>
#include <string>
#include <string_view>

#include "app/cli/command_tree.h"
#include "app/client/api_client.h"

namespace sorvel::cli {

std::expected<void, std::string> run_page_command(const ApiConnection& api, const CliCommand& command);

// All of standard input as UTF-8 text; false with the error's description otherwise.
bool read_all_stdin(std::string& text, std::string& error);
// Standard input to its end; what was read before a failure; empty when it is not UTF-8.
std::string read_stdin_text();
// Pretty JSON (two spaces) and one newline on standard output.
void print_json(const nlohmann::ordered_json& value);
// `text` on standard output, flushed.
void print_text(std::string_view text);

}  // namespace sorvel::cli
