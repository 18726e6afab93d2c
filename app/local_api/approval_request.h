#pragma once
// Waiting for the user's consent to one secret access: approved at once under the session
// approval or a standing grant of this client for this target; otherwise the request is put
// before the user and waited for, at most the manager's answer wait (30 s). Not approved when
// the user refuses, the wait ends, the key lock comes, or nobody could be asked. The caller's
// coroutine must run on a strand (app/state/async_notify.h).

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/state/awaitable.h"

namespace sorvel {

class LocalApiServices;

struct ApprovalAsk {
  std::string client_id;
  std::string client_name;
  std::string target;
  std::string tool_name;
  std::uint32_t recent_secret_reads = 0;
};

boost::asio::awaitable<bool> request_approval(LocalApiServices& services,
                                              std::filesystem::path vault_root, ApprovalAsk ask);

}  // namespace sorvel
