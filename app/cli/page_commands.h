#pragma once
// The page commands of the command line: status, search, read, create, update, list and
// folders, each one request to the local API with its reply printed as pretty JSON.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/cli/command_tree.h"
#include "app/client/api_client.h"

namespace sorvel::cli {

std::expected<void, std::string> run_page_command(const ApiConnection& api, const CliCommand& command);

// All of standard input, bytes as they came; false with the error's description when a read
// failed (`text` then holds what came before).
bool read_stdin_bytes(std::string& text, std::string& error);
// All of standard input as UTF-8 text; false with the error's description otherwise.
bool read_all_stdin(std::string& text, std::string& error);
// The text a command sends: `given` when its option was given (even empty), else standard input
// to its end. Input that never came must not replace a page's or a memory's text with nothing,
// so an empty input or a failed read fails with `nothing_read`, and input that is not UTF-8 with
// "standard input is not valid UTF-8 (byte {offset})", the offset of the first bad sequence;
// text holding U+0000, which no page takes, fails with "content holds a NUL character".
std::expected<std::string, std::string> given_or_stdin(const std::optional<std::string>& given,
                                                       std::string_view nothing_read);
// Pretty JSON (two spaces) and one newline on standard output.
void print_json(const nlohmann::ordered_json& value);

}  // namespace sorvel::cli
