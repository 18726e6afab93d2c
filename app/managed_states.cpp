#include "app/managed_states.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

#include "app/git/git_state.h"
#include "app/git/sync_scheduler.h"
#include "app/inbox/inbox_watcher.h"
#include "app/local_api/approval.h"
#include "app/local_api/browser_jobs.h"
#include "app/local_api/pairing.h"
#include "app/local_api/rate_limit.h"
#include "app/local_api/server.h"
#include "app/local_api/server_state.h"
#include "app/search/search_state.h"
#include "app/ssh_agent/server.h"
#include "app/state/state_registry.h"
#include "app/sync/v2/sync_managed.h"
#include "app/vault/vault_state.h"
#include "core/util/log.h"
#include "core/util/thread.h"

namespace sorvel {

std::expected<void, std::string> register_managed_states(StateRegistry& r) {
  // The full names are the ones the rest of the program reports and logs.
  std::string twice;
  auto manage = [&](auto state, std::string_view full_name) {
    if (!r.manage(std::move(state), full_name) && twice.empty()) twice = std::string(full_name);
  };
  manage(std::make_shared<PairingState>(), "sorvel_lib::local_api::pairing::PairingState");
  manage(std::make_shared<VaultState>(), "sorvel_lib::commands::crypto::VaultState");
  manage(std::make_shared<SearchState>(), "sorvel_lib::commands::search::SearchState");
  auto git = std::shared_ptr<GitState>(new_git_state());
  manage(git, "sorvel_lib::commands::git::GitState");
  manage(std::make_shared<SyncState>(), "sorvel_lib::commands::sync::SyncState");
  auto sync_v2 = std::make_shared<SyncV2Managed>();
  sync_v2->git = git;
  manage(sync_v2, "sorvel_lib::commands::sync::SyncV2Managed");
  manage(std::make_shared<LocalApiState>(), "sorvel_lib::local_api::server::LocalApiState");
  manage(std::make_shared<ApprovalManager>(), "sorvel_lib::local_api::approval::ApprovalManager");
  manage(std::make_shared<BrowserJobs>(), "sorvel_lib::local_api::browser_jobs::BrowserJobs");
  manage(std::make_shared<SshAgentState>(), "sorvel_lib::ssh_agent::server::SshAgentState");
  manage(std::make_shared<SecretReadLimiter>(),
         "sorvel_lib::local_api::rate_limit::SecretReadLimiter");
  manage(std::make_shared<InboxState>(), "sorvel_lib::inbox::InboxState");
  if (!twice.empty()) return std::unexpected("the managed state " + twice + " is registered twice");
  return {};
}

namespace {

// A server still busy after this is dropped with the runtime: an exit is not held up for it.
constexpr auto kServiceStopLimit = std::chrono::seconds(5);

void wait_stopped(std::string_view what, const std::function<bool()>& running) {
  const auto end = std::chrono::steady_clock::now() + kServiceStopLimit;
  while (running()) {
    if (std::chrono::steady_clock::now() >= end) {
      log::warn("sorvel_lib", "[exit] the {} still runs as the program ends", what);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

void end_managed_states(StateRegistry& r) {
  auto api = r.get<LocalApiState>();
  auto agent = r.get<SshAgentState>();
  if (api) stop_server(*api);
  if (agent) {
    ssh_agent::stop_agent(*agent);
    agent->closing.request_stop();
  }
  if (auto sync = r.get<SyncState>()) stop_sync_scheduler(*sync);
  if (api) wait_stopped("local API", [&] { return api->is_running(); });
  if (agent) wait_stopped("SSH agent", [&] { return agent->is_running(); });
  // With nothing left that writes pages, the last edit goes into the history now: a copy, a
  // sync or a `git log` made after the window closed must not lack it. A commit lock held
  // elsewhere does not hold the exit up beyond the bound; the batch then waits for the next open.
  auto git = r.get<GitState>();
  if (!git) return;
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto run = [git, done] {
    if (auto made = commit_locked(*git); !made)
      log::warn("sorvel_lib", "[exit] the last changes were not committed: {}", made.error().message());
    done->store(true);
  };
  std::thread commit;
  try {
    commit = std::thread([run] {
      core::set_thread_name("exit-commit");
      run();
    });
  } catch (const std::system_error&) {
    run();  // no thread left: then without a bound
  }
  wait_stopped("final commit", [&] { return !done->load(); });
  if (!commit.joinable()) return;
  if (done->load()) commit.join();
  else commit.detach();
}

}  // namespace sorvel
