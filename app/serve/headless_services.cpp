/*
 * Bundles the states the local API works on and answers its policy questions from a fixed rule
 * list. The vault and git states are shared with the code that constructs this object, while the
 * other states are created here and live as long as it does. Tasks handed to it run on the
 * caller's io_context, which is held by reference and must outlive it.
 */
#include "app/serve/headless_services.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "app/git/git_state.h"
#include "app/local_api/approval.h"
#include "app/local_api/browser_jobs.h"
#include "app/local_api/pairing.h"
#include "app/local_api/rate_limit.h"
#include "app/local_api/server_state.h"
#include "app/search/search_state.h"
#include "app/vault/vault_state.h"

namespace sorvel::serve {

// Both pointers must be non-null, since the accessors below dereference them without a check.
struct HeadlessServices::States {
  States(std::shared_ptr<VaultState> v, std::shared_ptr<GitState> g) : vault(std::move(v)), git(std::move(g)) {}
  std::shared_ptr<VaultState> vault;
  std::shared_ptr<GitState> git;
  SearchState search;
  ApprovalManager approvals;
  SecretReadLimiter limiter;
  BrowserJobs jobs;
  SshAgentState ssh;
  PairingState pairing;
};

HeadlessServices::HeadlessServices(boost::asio::io_context& io, std::vector<Rule> rules,
                                   std::shared_ptr<VaultState> vault, std::shared_ptr<GitState> git)
    : io_(io), rules_(std::move(rules)), states_(std::make_unique<States>(std::move(vault), std::move(git))) {}

// Defaulted here, where States is a complete type; std::unique_ptr cannot delete it from the
// header, which only declares it.
HeadlessServices::~HeadlessServices() = default;

VaultState& HeadlessServices::vault_state() { return *states_->vault; }
SearchState& HeadlessServices::search_state() { return states_->search; }
GitState& HeadlessServices::git_state() { return *states_->git; }
ApprovalManager& HeadlessServices::approval_manager() { return states_->approvals; }
SecretReadLimiter& HeadlessServices::secret_read_limiter() { return states_->limiter; }
BrowserJobs& HeadlessServices::browser_jobs() { return states_->jobs; }
SshAgentState& HeadlessServices::ssh_agent_state() { return states_->ssh; }
PairingState& HeadlessServices::pairing_state() { return states_->pairing; }

PolicyVerdict HeadlessServices::check_policy(const ClientToken& caller, std::string_view action,
                                             std::string_view target) {
  // The qualified name reaches the free function; unqualified, lookup would stop at this member.
  return serve::check_policy(rules_, caller, action, target);
}

void HeadlessServices::spawn(SpawnedTask task) {
  // The lambda owns the task, and co_spawn keeps the lambda until the coroutine ends. With
  // detached, no caller learns of its completion or of an exception it throws.
  boost::asio::co_spawn(
      io_, [task = std::move(task)]() -> boost::asio::awaitable<void> { co_await task(); }, boost::asio::detached);
}

}  // namespace sorvel::serve
