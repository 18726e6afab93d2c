#pragma once
// `sorvel mcp install | doctor | clients`: connecting AI tools to the vault by registering API
// clients and writing their tokens into the tools' configuration files, checking those files
// against the vault and the running application, and listing where the files lie. Local files
// only, apart from doctor's status requests.

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "app/cli/command_tree.h"
#include "app/cli/mcp_config.h"

namespace sorvel {
struct ClientToken;
}

namespace sorvel::cli {

std::expected<void, std::string> run_mcp_command(const McpCommand& command);

// Shared install: which found entries get the new shared token, which stay, and the shared
// clients (by id) that the new one replaces.
struct SharedInstallPlan {
  std::vector<std::size_t> refresh;
  std::vector<std::size_t> keep;
  std::vector<std::string> retire;
};

SharedInstallPlan plan_shared_install(const std::vector<ClientToken>& clients,
                                      const std::vector<McpConfigEntry>& found,
                                      const std::vector<McpClientKind>& named);

}  // namespace sorvel::cli
