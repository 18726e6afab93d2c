#pragma once
// The approval broker's state and the standing grants. While the vault setting
// `secret_access_mode` is "approve", a secret read of a Secrets client (and an SSH signature)
// waits for the user: the broker asks through "secret-access-request" and the interface
// answers with `approve_secret_access`. Consent lasts for one request, for the session (every
// client and target, until the key lock), or for one client and target in the grants file
// `.zuzovidodod/internal/approval-grants.json`. The waiting itself is in approval_request.h.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/util/clock.h"
#include "core/util/time.h"

namespace sorvel {

struct VaultState;

// The one-shot answer of a waiting request (approval_request.cpp).
struct ApprovalChannel;
void send_approval(ApprovalChannel& channel, bool approved);  // the first answer counts
void close_approval(ApprovalChannel& channel);                // ends the wait, not approved

struct PendingApproval {
  std::shared_ptr<ApprovalChannel> channel;
  std::string client_id;
  std::string client_name;
  std::string target;
};

struct ApprovalManager {
  explicit ApprovalManager(std::shared_ptr<const core::Clock> clock = nullptr,
                           std::chrono::milliseconds answer_wait = std::chrono::seconds(30));

  std::mutex pending_mutex;
  std::unordered_map<std::string, PendingApproval> pending;  // by request id
  std::mutex session_mutex;
  bool session_approved = false;  // guarded by session_mutex

  bool session_is_approved();
  // The key lock: the session approval ends and every waiting request is answered false.
  void reset();

  const core::Clock& clock() const { return *clock_; }
  std::chrono::milliseconds answer_wait() const { return answer_wait_; }

 private:
  std::shared_ptr<const core::Clock> clock_;
  std::chrono::milliseconds answer_wait_;
};

struct Grant {
  std::string client_id;
  std::string client_name;  // shown, never compared
  std::string target;
  core::UtcTime granted_at;
  friend bool operator==(const Grant&, const Grant&) = default;
};

std::filesystem::path grants_path(const std::filesystem::path& vault_root);
// Never fails: a missing, unreadable or malformed file holds no grant.
std::vector<Grant> load_grants(const std::filesystem::path& vault_root);
// Pretty JSON through the internal store; the error text of the folder or the write.
std::expected<void, std::string> save_grants(const std::filesystem::path& vault_root,
                                             const std::vector<Grant>& grants);
// `change` edits the grants as loaded and answers whether to save, under the store's lock, so
// the changes of this process never interleave; a file that is not a grants record is kept
// aside before it is replaced. The keep-aside's or the save's error, if any.
std::expected<void, std::string> update_grants(
    const std::filesystem::path& vault_root,
    const std::function<bool(std::vector<Grant>&)>& change);
// The grants of the client are dropped (the others keep their order); saved only when one was.
std::expected<std::size_t, std::string> revoke_client_grants(
    const std::filesystem::path& vault_root, std::string_view client_id);
// {client_id, client_name, target, granted_at} in that order.
std::string grants_json_text(const std::vector<Grant>& grants);

// The user's answer to request `request_id`; `remember` is "once", "session" or "always".
// Errors: "unknown remember value '{}'", "Vault not open", "Could not save the standing
// approval: {}".
std::expected<void, std::string> approve_secret_access(ApprovalManager& manager, VaultState& vault,
                                                       std::string_view request_id, bool approved,
                                                       std::string_view remember);

}  // namespace sorvel
