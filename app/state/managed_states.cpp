#include "app/state/managed_states.h"

#include "app/state/state_registry.h"

namespace sorvel {

bool register_managed_states(StateRegistry& r) {
  // The full names are the ones the rest of the program reports and logs.
  bool ok = true;
  ok &= r.manage(std::make_shared<PairingState>(), "sorvel_lib::local_api::pairing::PairingState");
  ok &= r.manage(std::make_shared<VaultState>(), "sorvel_lib::commands::crypto::VaultState");
  ok &= r.manage(std::make_shared<SearchState>(), "sorvel_lib::commands::search::SearchState");
  ok &= r.manage(std::make_shared<GitState>(), "sorvel_lib::commands::git::GitState");
  ok &= r.manage(std::make_shared<SyncState>(), "sorvel_lib::commands::sync::SyncState");
  ok &= r.manage(std::make_shared<SyncV2Managed>(), "sorvel_lib::commands::sync::SyncV2Managed");
  ok &= r.manage(std::make_shared<LocalApiState>(), "sorvel_lib::local_api::server::LocalApiState");
  ok &= r.manage(std::make_shared<ApprovalManager>(),
                 "sorvel_lib::local_api::approval::ApprovalManager");
  ok &= r.manage(std::make_shared<BrowserJobs>(), "sorvel_lib::local_api::browser_jobs::BrowserJobs");
  ok &= r.manage(std::make_shared<SshAgentState>(), "sorvel_lib::ssh_agent::server::SshAgentState");
  ok &= r.manage(std::make_shared<SecretReadLimiter>(),
                 "sorvel_lib::local_api::rate_limit::SecretReadLimiter");
  ok &= r.manage(std::make_shared<InboxState>(), "sorvel_lib::inbox::InboxState");
  return ok;
}

}  // namespace sorvel
