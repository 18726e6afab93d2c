/*
 * Backs the API's services with the desktop's own parts: state getters look in the registry
 * through the host's weak pointer, events go to the emitter the host holds, and spawned tasks run
 * on its runtime. At an unlock, control goes from the token move to start_desktop_server, which
 * hands start_server a factory of services that share the one host. The host's mutex guards the
 * emitter and the credential store.
 */
#include "app/local_api/desktop_services.h"

#include <boost/asio/strand.hpp>

#include "app/local_api/approval.h"
#include "app/local_api/browser_jobs.h"
#include "app/local_api/legacy_tokens.h"
#include "app/local_api/pairing.h"
#include "app/local_api/rate_limit.h"
#include "app/local_api/server.h"
#include "app/local_api/server_state.h"
#include "app/search/search_state.h"
#include "app/state/runtime.h"
#include "app/state/state_registry.h"
#include "app/vault/credential_store.h"
#include "app/vault/vault_state.h"
#include "core/util/log.h"

namespace sorvel {

void DesktopHost::set_emitter(EventEmitter emit) {
  std::lock_guard lock(mutex_);
  emit_ = std::move(emit);
}

// The emitter runs with mutex_ held, so calls come one at a time and set_emitter waits for a
// running one. The mutex is not recursive: an emitter must not call back into this host's locking
// methods.
bool DesktopHost::emit(std::string_view event, const std::string& payload) const {
  std::lock_guard lock(mutex_);
  if (!emit_) return false;
  emit_(event, payload);
  return true;
}

void DesktopHost::set_credentials(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(mutex_);
  credentials_ = std::move(store);
}

// Made under the lock, so two first callers get the same store. The reference outlives the lock
// and relies on the store not being replaced meanwhile.
CredentialStore& DesktopHost::credentials() {
  std::lock_guard lock(mutex_);
  if (!credentials_) credentials_ = make_secret_service_store();
  return *credentials_;
}

namespace {

constexpr std::string_view kDesktopServicesLog = "sorvel_lib::local_api::server";

template <class T>
T& state_of(const DesktopHost& host) {
  // A registry that is gone and a state that was not registered both end as null, and so at the
  // same invariant.
  auto states = host.states();
  std::shared_ptr<T> s = states ? states->get<T>() : nullptr;
  SORVEL_INVARIANT(s != nullptr,
                   "assertion failed: the local API's states are registered at start-up");
  return *s;  // the registry keeps every state for the life of the process
}

}  // namespace

VaultState& DesktopServices::vault_state() { return state_of<VaultState>(*host_); }
SearchState& DesktopServices::search_state() { return state_of<SearchState>(*host_); }
GitState& DesktopServices::git_state() { return state_of<GitState>(*host_); }
ApprovalManager& DesktopServices::approval_manager() { return state_of<ApprovalManager>(*host_); }
SecretReadLimiter& DesktopServices::secret_read_limiter() {
  return state_of<SecretReadLimiter>(*host_);
}
BrowserJobs& DesktopServices::browser_jobs() { return state_of<BrowserJobs>(*host_); }
SshAgentState& DesktopServices::ssh_agent_state() { return state_of<SshAgentState>(*host_); }
PairingState& DesktopServices::pairing_state() { return state_of<PairingState>(*host_); }

void DesktopServices::notify_pages_changed() { (void)host_->emit("pages-changed", "null"); }

// The arguments go unused: on the desktop each action gets the same verdict.
PolicyVerdict DesktopServices::check_policy(const ClientToken&, std::string_view,
                                            std::string_view) {
  return PolicyVerdict::no_policy();
}

// True means the request reached an emitter, not that access was granted.
bool DesktopServices::request_secret_access(SecretAccessRequest request) {
  return host_->emit("secret-access-request", request.to_json_text());
}

// The lambda owns the task and lives as long as its coroutine. Being detached, nobody receives its
// outcome, so a task must report its own errors.
void DesktopServices::spawn(SpawnedTask task) {
  // A strand of its own, so the task may wait on the runtime's notifications.
  boost::asio::co_spawn(
      boost::asio::make_strand(host_->runtime().context()),
      [task = std::move(task)]() -> boost::asio::awaitable<void> { co_await task(); },
      boost::asio::detached);
}

ServerHost desktop_server_host(const std::shared_ptr<DesktopHost>& host) {
  // The factory shares ownership of the host, while the runtime goes in as a bare pointer and must
  // outlive the server.
  return ServerHost{&host->runtime().context(),
                    [host] { return std::make_shared<DesktopServices>(host); }, ServerLimits{}};
}

void start_desktop_server(const std::shared_ptr<DesktopHost>& host, std::uint16_t port,
                          std::string_view failure_text) {
  auto states = host->states();
  auto state = states ? states->get<LocalApiState>() : nullptr;
  // Without a registry or a registered state this returns with no log line.
  if (!state) return;
  // Copied because a failure can be reported after this call has returned, when the caller's view
  // may be gone.
  const std::string text(failure_text);
  auto fail = [text](const std::string& e) {
    std::string line = text;
    if (auto at = line.find("{}"); at != std::string::npos) line.replace(at, 2, e);
    log::error(kDesktopServicesLog, "{}", line);
  };
  if (auto r = start_server(state, desktop_server_host(host), port, fail); !r) fail(r.error());
}

void start_local_api_at_unlock(const std::shared_ptr<DesktopHost>& host,
                               const std::filesystem::path& root,
                               const core::VaultConfig& settings) {
  migrate_legacy_tokens_at_unlock(root, settings, &host->credentials());
  // An unset setting counts as off; the token move above happens either way.
  if (settings.local_api_enabled.value_or(false))
    start_desktop_server(host, settings.local_api_port, "Local API auto-start failed: {}");
}

}  // namespace sorvel
