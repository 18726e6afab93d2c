#pragma once
// Where the SSH agent listens: named here, below both the agent and the local API route that
// reports it, so that the route can show the path without the agent.

#include <expected>
#include <filesystem>
#include <string>

namespace sorvel::ssh_agent {

// <data dir>/<application identifier>/ssh-agent.sock; "no data directory for this user".
std::expected<std::filesystem::path, std::string> agent_socket_path();

}  // namespace sorvel::ssh_agent
