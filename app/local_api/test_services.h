#pragma once
// For tests: a LocalApiServices that owns its states, records what it is asked, answers the
// policy and secret-access requests as scripted, and spawns on a runtime of the test's. The
// route tests of every family use it, in process and over real HTTP.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "app/git/git_state.h"
#include "app/local_api/approval.h"
#include "app/local_api/browser_jobs.h"
#include "app/local_api/pairing.h"
#include "app/local_api/rate_limit.h"
#include "app/local_api/server_state.h"
#include "app/local_api/services.h"
#include "app/search/search_state.h"
#include "app/state/runtime.h"
#include "app/vault/vault_state.h"

namespace sorvel::testing {

class TestServices final : public LocalApiServices {
 public:
  explicit TestServices(AsyncRuntime* runtime = nullptr,
                        std::shared_ptr<const core::Clock> clock = nullptr)
      : vault(std::make_shared<VaultState>(clock)),
        search(std::make_shared<SearchState>()),
        git(new_git_state(clock, false)),
        approvals(std::make_shared<ApprovalManager>(clock)),
        limiter(std::make_shared<SecretReadLimiter>()),
        jobs(std::make_shared<BrowserJobs>()),
        ssh(std::make_shared<SshAgentState>()),
        pairing(std::make_shared<PairingState>()),
        runtime_(runtime) {}

  VaultState& vault_state() override { return *vault; }
  SearchState& search_state() override { return *search; }
  GitState& git_state() override { return *git; }
  ApprovalManager& approval_manager() override { return *approvals; }
  SecretReadLimiter& secret_read_limiter() override { return *limiter; }
  BrowserJobs& browser_jobs() override { return *jobs; }
  SshAgentState& ssh_agent_state() override { return *ssh; }
  PairingState& pairing_state() override { return *pairing; }
  std::string_view kind() const override { return "desktop"; }
  void notify_pages_changed() override { ++pages_changed; }
  PolicyVerdict check_policy(const ClientToken& c, std::string_view action,
                             std::string_view target) override {
    return policy ? policy(c, action, target) : PolicyVerdict::no_policy();
  }
  bool request_secret_access(SecretAccessRequest r) override {
    {
      std::lock_guard lock(mutex);
      requests.push_back(r);
    }
    if (!deliver_requests) return false;
    if (on_request) on_request(r);
    return true;
  }
  void spawn(SpawnedTask task) override {
    if (runtime_ == nullptr) return;
    boost::asio::co_spawn(
        boost::asio::make_strand(runtime_->context()),
        [task = std::move(task)]() -> boost::asio::awaitable<void> { co_await task(); },
        boost::asio::detached);
  }

  std::vector<SecretAccessRequest> requests_seen() {
    std::lock_guard lock(mutex);
    return requests;
  }

  std::shared_ptr<VaultState> vault;
  std::shared_ptr<SearchState> search;
  std::shared_ptr<GitState> git;
  std::shared_ptr<ApprovalManager> approvals;
  std::shared_ptr<SecretReadLimiter> limiter;
  std::shared_ptr<BrowserJobs> jobs;
  std::shared_ptr<SshAgentState> ssh;
  std::shared_ptr<PairingState> pairing;

  std::function<PolicyVerdict(const ClientToken&, std::string_view, std::string_view)> policy;
  std::atomic<bool> deliver_requests{true};
  std::function<void(const SecretAccessRequest&)> on_request;  // runs on the request's task
  std::atomic<int> pages_changed{0};

 private:
  std::mutex mutex;
  std::vector<SecretAccessRequest> requests;
  AsyncRuntime* runtime_;
};

}  // namespace sorvel::testing

#include <boost/asio/use_future.hpp>

namespace sorvel::testing {

// Runs a coroutine on a strand of the runtime and waits for its result.
template <class T>
T run_task(AsyncRuntime& rt, boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(boost::asio::make_strand(rt.context()), std::move(task),
                               boost::asio::use_future)
      .get();
}

}  // namespace sorvel::testing
