#pragma once
// What the local API and the SSH agent reach of the application, through one interface: the
// shared states, the mode the process runs in, the "pages changed" notice, the policy verdict,
// putting a secret-access request before the user, and background tasks. The desktop's
// implementation is DesktopServices (desktop_services.h); the serve mode brings its own.
// Every operation is safe from any thread; the states guard themselves.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/state/awaitable.h"

namespace sorvel {

struct VaultState;
struct SearchState;
class GitState;
struct ApprovalManager;
struct SecretReadLimiter;
struct BrowserJobs;
struct SshAgentState;
struct PairingState;
struct ClientToken;

// Allow: a policy permits it (no approval asked; the read limit still applies). Deny: refused
// with the message. NoPolicy: the vault settings and the approval broker decide.
struct PolicyVerdict {
  enum class Kind { Allow, Deny, NoPolicy };
  Kind kind = Kind::NoPolicy;
  std::string message;  // Deny only
  static PolicyVerdict allow() { return {Kind::Allow, {}}; }
  static PolicyVerdict deny(std::string m) { return {Kind::Deny, std::move(m)}; }
  static PolicyVerdict no_policy() { return {Kind::NoPolicy, {}}; }
};

struct SecretAccessRequest {
  std::string request_id;
  std::string tool_name;
  std::optional<std::string> page_path;  // null when absent
  std::string client_id;
  std::string client_name;
  std::string target;
  std::uint32_t recent_secret_reads = 0;
  // The event payload: the seven keys in this order.
  std::string to_json_text() const;
};

using SpawnedTask = std::function<boost::asio::awaitable<void>()>;

class LocalApiServices {
 public:
  virtual ~LocalApiServices() = default;
  // The states live as long as the process; the same object every time.
  virtual VaultState& vault_state() = 0;
  virtual SearchState& search_state() = 0;
  virtual GitState& git_state() = 0;
  virtual ApprovalManager& approval_manager() = 0;
  virtual SecretReadLimiter& secret_read_limiter() = 0;
  virtual BrowserJobs& browser_jobs() = 0;
  virtual SshAgentState& ssh_agent_state() = 0;
  virtual PairingState& pairing_state() = 0;
  virtual std::string_view kind() const = 0;  // "desktop" or "headless"
  virtual void notify_pages_changed() = 0;    // never fails, never blocks
  // No side effects; a policy matches a caller by its id and name.
  virtual PolicyVerdict check_policy(const ClientToken& caller, std::string_view action,
                                     std::string_view target) = 0;
  // Returns at once; true when the request was put before the user.
  virtual bool request_secret_access(SecretAccessRequest request) = 0;
  // Runs the task to its end on the runtime; nobody waits for it.
  virtual void spawn(SpawnedTask task) = 0;
};

// What every handler of the local API receives: the services, shared by reference count.
struct ApiContext {
  std::shared_ptr<LocalApiServices> services;
};

}  // namespace sorvel
