#pragma once
// Resources (the project memory guide and every memory page of the project's namespace and of
// "global") and the three session prompts.

#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "app/mcp/context.h"

namespace sorvel::mcp {

struct ResourceError {
  std::int64_t code = 0;
  std::string message;
};
using ResourceAnswer = std::expected<nlohmann::ordered_json, ResourceError>;

// A member of a request's params; null when params is no object or lacks it.
nlohmann::ordered_json member(const nlohmann::ordered_json& params, const char* key);

nlohmann::ordered_json list_resources(const McpContext& ctx);
nlohmann::ordered_json list_resource_templates();
ResourceAnswer read_resource(const McpContext& ctx, const nlohmann::ordered_json& params);
nlohmann::ordered_json list_prompts();
ResourceAnswer get_prompt(const McpContext& ctx, const nlohmann::ordered_json& params);

}  // namespace sorvel::mcp
