#pragma once
// The MCP server entry that starts this executable as an AI tool's MCP server with a local API
// token: {"type"?, "command", "args": ["--mcp"], "env": {"SORVEL_API_TOKEN", "SORVEL_API_PORT"?}}.
// The MCP server falls back to port 9315, so any other port goes into `env` as well.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace sorvel {

inline constexpr std::uint16_t kDefaultApiPort = 9315;

// `with_type` puts "type": "stdio" first.
nlohmann::ordered_json build_mcp_server_entry(bool with_type, std::string_view exe_path,
                                              std::string_view token, std::uint16_t port);

// The running executable's path, as bytes.
std::expected<std::string, std::string> executable_path();

}  // namespace sorvel
