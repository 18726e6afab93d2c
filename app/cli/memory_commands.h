#pragma once
// `sorvel memory`: the agent memory of the vault through the local API, one request per
// subcommand, the namespace taken from the project when `--ns` is not given.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/command_tree.h"
#include "app/client/api_client.h"

namespace sorvel::cli {

std::expected<void, std::string> run_memory_command(const ApiConnection& api, const MemoryCommand& command);

// Split at every comma, each piece trimmed; empty pieces stay.
std::vector<std::string> split_tags(std::string_view text);

}  // namespace sorvel::cli
