/*
 * Builds the JSON entry that launches this executable as an MCP server and finds the executable's
 * own path on Linux.
 */
#include "app/local_api/mcp_entry.h"

#include <filesystem>
#include <system_error>

#include "core/util/json.h"
#include "core/util/utf8.h"

namespace sorvel {

nlohmann::ordered_json build_mcp_server_entry(bool with_type, std::string_view exe_path,
                                              std::string_view token, std::uint16_t port) {
  nlohmann::ordered_json o;
  if (with_type) o["type"] = "stdio";
  // A Linux path may hold bytes that are not UTF-8, which a JSON string cannot carry.
  o["command"] = core::utf8_lossy(exe_path);
  o["args"] = nlohmann::ordered_json::array({"--mcp"});
  nlohmann::ordered_json env;
  env["SORVEL_API_TOKEN"] = std::string(token);
  if (port != kDefaultApiPort) env["SORVEL_API_PORT"] = std::to_string(port);
  o["env"] = std::move(env);
  return o;
}

std::expected<std::string, std::string> executable_path() {
  std::error_code ec;
  // The kernel keeps this link pointing at the running binary, whatever the working directory or
  // argv[0].
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return p.string();
}

}  // namespace sorvel
