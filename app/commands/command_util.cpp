#include "app/commands/command_util.h"

#include "app/git/git_state.h"
#include "app/git/sync_scheduler.h"
#include "app/search/indexing.h"
#include "app/state/managed_states.h"

namespace sorvel::commands {

VaultServices vault_services_of(const Args& a) {
  VaultServices s;
  auto take = [&](auto& slot, std::string_view key) {
    using T = typename std::remove_reference_t<decltype(slot)>::element_type;
    if (auto st = a.state<T>(key)) slot = *st;
  };
  take(s.search, "searchState");
  take(s.git, "gitState");
  take(s.sync, "syncState");
  take(s.approvals, "approvalState");
  take(s.limiter, "limiter");
  take(s.inbox, "inboxState");
  // The inbox sets start_inbox over s.inbox; the local API and the SSH agent set
  // start_local_services. Until they exist, those hooks stay empty.
  s.hooks = search_vault_hooks(s.search, s.hooks);
  return s;
}

}  // namespace sorvel::commands
