#pragma once
// The state of one MCP server run, fixed at start: the project's memory namespace and, when the
// assistant's configuration gave a token, how to reach the local API.

#include <optional>
#include <string>

#include "app/client/api_client.h"
#include "app/client/namespace.h"

namespace sorvel::mcp {

struct McpConnection {
  std::string base_url;    // "http://127.0.0.1:{port}", no trailing slash
  cli::ApiConnection api;  // the token and the port the requests go to
};

struct McpContext {
  cli::ResolvedNamespace namespace_;
  std::optional<McpConnection> connection;
};

McpConnection make_connection(std::string token, std::uint16_t port);

}  // namespace sorvel::mcp
