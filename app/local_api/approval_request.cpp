/*
 * Decides one secret access, suspending the caller's coroutine when the user has to be asked. The
 * channel is shared with the pending map: the answering side sets it under its mutex and notifies,
 * and the waiter reads it again after each wake.
 */
#include "app/local_api/approval_request.h"

#include "app/local_api/approval.h"
#include "app/local_api/request_files.h"
#include "app/local_api/services.h"
#include "app/state/async_notify.h"
#include "app/vault/vault_init.h"

namespace sorvel {

struct ApprovalChannel {
  std::mutex mutex;
  std::optional<bool> answer;  // guarded by mutex
  bool closed = false;         // guarded by mutex
  AsyncNotify notify;
};

void send_approval(ApprovalChannel& c, bool approved) {
  {
    std::lock_guard lock(c.mutex);
    if (c.answer || c.closed) return;
    c.answer = approved;
  }
  c.notify.notify_all();
}

void close_approval(ApprovalChannel& c) {
  {
    std::lock_guard lock(c.mutex);
    c.closed = true;
  }
  c.notify.notify_all();
}

boost::asio::awaitable<bool> request_approval(LocalApiServices& services,
                                              std::filesystem::path root, ApprovalAsk ask) {
  ApprovalManager& m = services.approval_manager();
  if (m.session_is_approved()) co_return true;
  const auto grants = request_grants(root);  // held: the loop reads through it
  for (const Grant& g : *grants)
    if (g.client_id == ask.client_id && g.target == ask.target) co_return true;

  const std::string id = new_uuid_v4();
  auto channel = std::make_shared<ApprovalChannel>();
  {
    // Registered before the user is asked, since an answer may come at once and would otherwise
    // find no entry.
    std::lock_guard lock(m.pending_mutex);
    m.pending[id] = PendingApproval{channel, ask.client_id, ask.client_name, ask.target};
  }
  SecretAccessRequest req{
      id,         ask.tool_name,          ask.target, ask.client_id, ask.client_name,
      ask.target, ask.recent_secret_reads};
  if (!services.request_secret_access(std::move(req))) {
    std::lock_guard lock(m.pending_mutex);
    m.pending.erase(id);
    co_return false;
  }
  // Runs on the steady clock, not the manager's, so a manual clock does not shorten the wait.
  const auto deadline = std::chrono::steady_clock::now() + m.answer_wait();
  // The channel is read before the time, so an answer already there wins over a passed deadline.
  for (;;) {
    {
      std::lock_guard lock(channel->mutex);
      if (channel->answer) co_return *channel->answer;
      if (channel->closed) co_return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    co_await channel->notify.wait_until(deadline);
  }
}

}  // namespace sorvel
