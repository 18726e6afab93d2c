#pragma once
// The tool catalogue that "tools/list" answers: ten tools always, and the agent-memory, secret
// and browser tools only when the server holds an API token.

#include <nlohmann/json.hpp>

namespace sorvel::mcp {

nlohmann::ordered_json build_tool_catalogue(bool token_configured);

}  // namespace sorvel::mcp
