#pragma once
// Tool calls: each tool of the catalogue turned into requests to the local API (or, for the
// guide and the generators, answered in this process). The outcome is a JSON value or an error
// text that the server loop shows the assistant as "Error: ...".

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/mcp/context.h"

namespace sorvel::mcp {

using ToolResult = std::expected<nlohmann::ordered_json, std::string>;

inline constexpr std::string_view kNotConnected =
    "Vault not connected. Set SORVEL_API_TOKEN to a token from Settings > API in the desktop app.";

ToolResult handle_tool_call(const McpContext& ctx, std::string_view name, const nlohmann::ordered_json& args);
ToolResult call_tool(const McpContext& ctx, std::string_view name, const nlohmann::ordered_json& args,
                     const McpConnection& conn);

ToolResult mcp_get(const McpConnection& conn, std::string_view path);
ToolResult mcp_delete(const McpConnection& conn, std::string_view path);

// The namespace a memory tool works in: the project's own, or "global".
std::expected<std::string, std::string> namespace_argument(const nlohmann::ordered_json& args,
                                                           std::string_view context_namespace);

ToolResult namespace_report(const cli::ResolvedNamespace& ns);

// The pause between two polls of a browser-login job; tests shorten it.
void set_browser_poll_interval_ms(int ms);

}  // namespace sorvel::mcp
