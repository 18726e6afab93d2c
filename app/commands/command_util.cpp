/*
 * Gathers what vault commands need from the registered states. The larger part builds the vault's
 * services: it collects the states that exist, then passes one set of hooks through a chain of
 * steps, each adding its own to what came before, so the order of the steps matters. The rest
 * copies the root and key out of an open vault and shapes errors that carry a variant name.
 */
#include "app/commands/command_util.h"

#include "app/git/git_state.h"
#include "app/git/sync_scheduler.h"
#include "app/inbox/inbox_watcher.h"
#include "app/internal/rotation_reminders.h"
#include "app/local_api/approval.h"
#include "app/local_api/desktop_services.h"
#include "app/local_api/key_lock_hooks.h"
#include "app/local_api/rate_limit.h"
#include "app/pages/tree_watch.h"
#include "app/search/indexing.h"
#include "app/ssh_agent/server.h"
#include "app/sync/v2/sync_managed.h"
#include "app/vault/search_hooks.h"
#include "app/vault/vault_state.h"
#include "core/util/log.h"

namespace sorvel::commands {

// The text is taken as it is. Bytes that are not UTF-8 do not fail here but when the answer is
// written as JSON.
nlohmann::json tagged_error_json(std::string_view variant, std::string_view text) {
  nlohmann::json out = nlohmann::json::object();
  out[std::string(variant)] = std::string(text);
  return out;
}

VaultServices vault_services_of(const Args& a) {
  VaultServices s;
  // The slot's pointer type decides which state type is looked up. A state that is not registered
  // leaves the slot null and is no failure, unlike with SORVEL_TRY_ARG.
  auto take = [&](auto& slot, std::string_view key) {
    using T = typename std::remove_reference_t<decltype(slot)>::element_type;
    if (auto st = a.state<T>(key)) slot = *st;
  };
  take(s.search, "searchState");
  take(s.git, "gitState");
  take(s.sync, "syncState");
  std::shared_ptr<ApprovalManager> approvals;
  std::shared_ptr<SecretReadLimiter> limiter;
  std::shared_ptr<InboxState> inbox;
  take(approvals, "approvalState");
  take(limiter, "limiter");
  take(inbox, "inboxState");
  // The search fills open_index, close_index, index_page and unindex_page over s.search; the
  // local API clears its approvals and read counts at the key lock; the rotation reminders
  // run after every unlock; the local API and the SSH agent set start_local_services, where
  // the desktop's application handle is registered. The inbox comes last, since it imports
  // through the search's index_page.
  auto vault = a.state<VaultState>("state");
  // Stays empty when no vault is registered. Otherwise it holds the vault weakly, so the hooks do
  // not keep it alive, and it answers null once the vault is gone.
  TreeWatchSource watch;
  if (vault)
    watch = [weak = std::weak_ptr<VaultState>(*vault)]() -> std::shared_ptr<PageTreeWatch> {
      auto held = weak.lock();
      return held ? held->tree_watch() : nullptr;
    };
  s.hooks = search_vault_hooks(s.search, s.hooks, std::move(watch));
  s.hooks = with_local_api_key_lock(s.hooks, std::move(approvals), std::move(limiter));
  s.hooks = with_rotation_reminders(s.hooks);
  if (auto host = a.state<DesktopHost>("app")) {
    // The hooks are shared as const, so a member is changed on a copy that then replaces them. The
    // members set by the earlier steps are carried over by the copy.
    auto hooks = std::make_shared<VaultHooks>(*s.hooks);
    hooks->start_local_services = [host = *host](const std::filesystem::path& root,
                                                 const core::VaultConfig& settings) {
      start_local_api_at_unlock(host, root, settings);
      // An unset setting counts as off. A failed agent start is logged and goes no further.
      if (settings.ssh_agent_enabled.value_or(false)) {
        if (auto started = ssh_agent::start_desktop_agent(host); !started)
          log::error("sorvel_lib::commands", "[ssh-agent] auto-start failed: {}", started.error());
      }
    };
    s.hooks = std::move(hooks);
  }
  if (auto sync = a.state<SyncV2Managed>("syncV2")) {
    auto hooks = std::make_shared<VaultHooks>(*s.hooks);
    // Held weakly for the same reason as the vault above. Once the sync state is gone there are no
    // keys left to forget, and the hook does nothing.
    hooks->forget_sync_keys = [weak = std::weak_ptr<SyncV2Managed>(*sync)] {
      if (auto held = weak.lock()) held->forget_keys();
    };
    s.hooks = std::move(hooks);
  }
  // The relay stays empty without a vault, and the inbox step is still applied.
  VaultEventRelay emit;
  if (vault) emit = (*vault)->event_relay();
  s.hooks = with_inbox_watcher(s.hooks, std::move(inbox), s.git, std::move(emit));
  return s;
}

// The vault can be locked between the two reads. The key is then missing and nothing is returned,
// so a caller does not get a root without its key.
std::optional<OpenVault> open_vault(const VaultState& v) {
  auto root = v.vault_path();
  if (!root) return std::nullopt;
  auto key = v.master_key();
  if (!key) return std::nullopt;
  return OpenVault{std::move(*root), std::move(*key)};
}

}  // namespace sorvel::commands
