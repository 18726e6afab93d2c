#pragma once
// Serve mode's services behind the local API: its own states, nobody to notify or ask, and the
// policy's rules deciding every request.

#include <memory>
#include <vector>

#include "app/local_api/services.h"
#include "app/serve/policy.h"

namespace boost::asio {
class io_context;
}

namespace sorvel::serve {

class HeadlessServices final : public LocalApiServices {
 public:
  HeadlessServices(boost::asio::io_context& io, std::vector<Rule> rules, std::shared_ptr<VaultState> vault,
                   std::shared_ptr<GitState> git);
  ~HeadlessServices() override;

  VaultState& vault_state() override;
  SearchState& search_state() override;
  GitState& git_state() override;
  ApprovalManager& approval_manager() override;
  SecretReadLimiter& secret_read_limiter() override;
  BrowserJobs& browser_jobs() override;
  SshAgentState& ssh_agent_state() override;
  PairingState& pairing_state() override;
  std::string_view kind() const override { return "headless"; }
  void notify_pages_changed() override {}
  PolicyVerdict check_policy(const ClientToken& caller, std::string_view action, std::string_view target) override;
  // Nobody is at the screen: the request is dropped and reported as handed on.
  bool request_secret_access(SecretAccessRequest) override { return true; }
  void spawn(SpawnedTask task) override;

 private:
  struct States;
  boost::asio::io_context& io_;
  std::vector<Rule> rules_;
  std::unique_ptr<States> states_;
};

}  // namespace sorvel::serve
