#include "app/ssh_keys/agent_socket.h"

#include "app/context/app_context.h"
#include "app/xdg/xdg_dirs.h"

namespace sorvel::ssh_agent {

std::expected<std::filesystem::path, std::string> agent_socket_path() {
  auto dir = desktop::app_data_dir(context::kAppIdentifier);
  if (!dir) return std::unexpected("no data directory for this user");
  return *dir / "ssh-agent.sock";
}

}  // namespace sorvel::ssh_agent
