#pragma once
// The official MCP client (tests/npm/mcp_client.mjs) spawning `sorvel --mcp`, for the tests of
// the whole program: the plan it runs and the JSON report it prints.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/cli_process.h"
#include "tests/peer_util.h"

namespace sorvel::testing {

inline bool mcp_client_installed() {
  return !node_path().empty() &&
         std::filesystem::exists(std::filesystem::path(SORVEL_SOURCE_DIR) /
                                 "tests/npm/node_modules/@modelcontextprotocol/sdk/package.json");
}

// Runs the client with `plan` against `sorvel --mcp` in `env`; its report.
inline nlohmann::json run_mcp_client(std::map<std::string, std::string> env, const nlohmann::json& plan) {
  auto run = run_sorvel({std::string(SORVEL_SOURCE_DIR) + "/tests/npm/mcp_client.mjs", SORVEL_EXE, plan.dump()},
                        std::move(env), "", node_path());
  EXPECT_EQ(run.status, 0) << run.err;
  auto report = nlohmann::json::parse(run.out, nullptr, false);
  EXPECT_FALSE(report.is_discarded()) << run.out << run.err;
  EXPECT_FALSE(report.contains("fatal")) << report.dump(2);
  return report;
}

// The text of a tool result's one content item.
inline std::string mcp_text_of(const nlohmann::json& call) {
  auto c = call.find("content");
  if (c == call.end() || !c->is_array() || c->empty() || !(*c)[0].is_object()) return "";
  return (*c)[0].value("text", "");
}

}  // namespace sorvel::testing
