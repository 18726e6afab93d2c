#pragma once
// The SSH agent service: starting and stopping the listener on its socket
// (app/ssh_keys/agent_socket.h), and one connection's request loop with the signing gate (vault
// unlocked, key known, per-minute limit, policy, approval, then the access-log record). The
// agent acts as the API client "ssh-agent". Asio stays in server.cpp.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/local_api/server_state.h"
#include "app/ssh_agent/protocol.h"
#include "app/ssh_keys/agent_socket.h"
#include "app/ssh_keys/keys.h"
#include "app/state/awaitable.h"

namespace sorvel {
class DesktopHost;
class LocalApiServices;
struct ClientToken;
struct SshAgentState;
}  // namespace sorvel

namespace sorvel::ssh_agent {

// Launches the listener through the services' spawn unless one runs; the path either way. A
// failure to set up the socket is logged by the listener, after this has answered.
std::expected<std::filesystem::path, std::string> start_agent(
    SshAgentState& state, std::shared_ptr<LocalApiServices> services);
// start_agent with the desktop services of the application handle.
std::expected<std::filesystem::path, std::string> start_desktop_agent(
    const std::shared_ptr<DesktopHost>& host);
// Fires the listener's shutdown signal; returns at once.
void stop_agent(SshAgentState& state);

// The listener: sets up the socket at `path`, accepts until the signal fires, removes the
// socket file. Connections already accepted go on. Marks the state stopped at its end.
boost::asio::awaitable<std::expected<void, std::string>> serve_agent_socket(
    std::filesystem::path path, std::shared_ptr<LocalApiServices> services,
    ShutdownReceiver shutdown);

// The open vault's keys; none while no vault is open or it is locked.
std::vector<VaultSshKey> agent_vault_keys(LocalApiServices& services);
ClientToken agent_client_record();
// The answer message (without its frame) to one parsed request. On a strand.
boost::asio::awaitable<Bytes> answer_agent_request(LocalApiServices& services,
                                                   const AgentRequest& request);

// Serves an accepted connection (a connected Unix stream socket, taken over) until its peer
// closes it. Peers of another user than this process's (root aside) are closed at once.
boost::asio::awaitable<void> handle_agent_connection(int fd,
                                                     std::shared_ptr<LocalApiServices> services);

}  // namespace sorvel::ssh_agent
