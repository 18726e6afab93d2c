#pragma once
// The MCP server that `sorvel --mcp` runs: JSON-RPC 2.0 over standard input and output, one
// message a line, for one AI assistant. It never opens the vault; every tool call is a fresh
// request to the local API of the running application.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/mcp/context.h"

namespace sorvel::mcp {

struct JsonRpcError {
  std::int64_t code = 0;
  std::string message;
};

struct JsonRpcResponse {
  nlohmann::ordered_json id;  // null when the request had none or could not be read
  std::optional<nlohmann::ordered_json> result;
  std::optional<JsonRpcError> error;
};

std::string serialize_response(const JsonRpcResponse& response);

// One input line (line feed and carriage return already removed): the response to write, or
// none for a blank line, a notification or a request without `id`.
std::optional<JsonRpcResponse> handle_line(const McpContext& ctx, std::string_view line);

// The port a value of SORVEL_API_PORT names, read as the command line reads it
// (cli::api_port_setting): 9315 when unset, its message when it is no port.
std::expected<std::uint16_t, std::string> api_port_from(const char* value);

// A test of the whole program waits out a browser login's 90 polls in a moment by naming a
// shorter pause in this variable: digits only, 1 to 1000 milliseconds. Anything else (or
// nothing) keeps the pause of one second; a pause can never be made longer.
inline constexpr const char* kPollIntervalTestVar = "SORVEL_TEST_MCP_POLL_MS";
std::optional<int> poll_interval_from(const char* value);

// The longest input line read; a longer one is answered as a parse error and skipped.
inline constexpr std::size_t kMaxLineBytes = 8u << 20;

void run_mcp_server();

}  // namespace sorvel::mcp
