#pragma once
// The desktop's LocalApiServices: the managed states of the window shell, its events, its
// async runtime. `DesktopHost` is the application handle they come from; the desktop start-up
// registers it beside the managed states, and the commands that start a local API server (or
// the SSH agent) make their services from it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/local_api/services.h"
#include "core/vault/vault_config.h"

namespace sorvel {

class StateRegistry;
class AsyncRuntime;
class CredentialStore;

// The payload as JSON text, so the key order of its record reaches the interface unchanged.
using EventEmitter = std::function<void(std::string_view event, const std::string& payload_json)>;

class DesktopHost {
 public:
  // The registry holds the host among its states, so the host holds it weakly.
  DesktopHost(const std::shared_ptr<StateRegistry>& states, AsyncRuntime& runtime)
      : states_(states), runtime_(runtime) {}

  // The window shell's emitter while it runs; none before and after.
  void set_emitter(EventEmitter emit);
  // False when no emitter is set.
  bool emit(std::string_view event, const std::string& payload_json) const;

  std::shared_ptr<StateRegistry> states() const { return states_.lock(); }
  AsyncRuntime& runtime() const { return runtime_; }

  // The OS credential store: the one given, else the Secret Service once first needed.
  void set_credentials(std::shared_ptr<CredentialStore> store);
  CredentialStore& credentials();

 private:
  std::weak_ptr<StateRegistry> states_;
  AsyncRuntime& runtime_;
  mutable std::mutex mutex_;
  EventEmitter emit_;                             // guarded by mutex_
  std::shared_ptr<CredentialStore> credentials_;  // guarded by mutex_
};

class DesktopServices final : public LocalApiServices {
 public:
  explicit DesktopServices(std::shared_ptr<DesktopHost> host) : host_(std::move(host)) {}

  VaultState& vault_state() override;
  SearchState& search_state() override;
  GitState& git_state() override;
  ApprovalManager& approval_manager() override;
  SecretReadLimiter& secret_read_limiter() override;
  BrowserJobs& browser_jobs() override;
  SshAgentState& ssh_agent_state() override;
  PairingState& pairing_state() override;
  std::string_view kind() const override { return "desktop"; }
  void notify_pages_changed() override;
  PolicyVerdict check_policy(const ClientToken& caller, std::string_view action,
                             std::string_view target) override;
  bool request_secret_access(SecretAccessRequest request) override;
  void spawn(SpawnedTask task) override;

 private:
  std::shared_ptr<DesktopHost> host_;
};

struct ServerHost;
// What start_server needs to serve the desktop: its runtime and a DesktopServices.
ServerHost desktop_server_host(const std::shared_ptr<DesktopHost>& host);

// Starts the desktop's server on `port` unless one runs; a failure, at the bind or later, is
// logged as `failure_text` with "{}" for the error.
void start_desktop_server(const std::shared_ptr<DesktopHost>& host, std::uint16_t port,
                          std::string_view failure_text);

// What an unlock starts of the local API: the move of legacy tokens into the registry, then
// the server when the settings enable it.
void start_local_api_at_unlock(const std::shared_ptr<DesktopHost>& host,
                               const std::filesystem::path& vault_root,
                               const core::VaultConfig& settings);

}  // namespace sorvel
