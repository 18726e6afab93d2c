/*
 * Registers the biometric commands, which read their arguments and states, call the vault's
 * biometric functions and pass the result through one shared conversion. The commands that need
 * stored credentials share a single holder, which creates the credential store on first use unless
 * the caller supplied one. The handlers own that holder together, so it lives as long as the
 * command table keeps them.
 */
#include "app/commands/biometric.h"

#include <mutex>

#include "app/commands/command_util.h"
#include "app/git/git_state.h"
#include "app/inbox/inbox_watcher.h"
#include "app/search/search_state.h"
#include "app/sync/v2/sync_managed.h"
#include "app/vault/biometric.h"

namespace sorvel::commands {
namespace {

using nlohmann::json;

// An error answers its message, a void result answers null and any other result its value as JSON.
// The branch must be if constexpr, since a void result has no value to convert and the other
// branch would not compile for it.
template <class T>
CommandResult answer(const BiometricResult<T>& r) {
  if (!r) return fail_text(r.error().message());
  if constexpr (std::is_void_v<T>) return json(nullptr);
  else return json(*r);
}

}  // namespace

bool register_biometric_commands(CommandTable& t, std::shared_ptr<CredentialStore> credentials) {
  struct Store {
    std::mutex m;
    std::shared_ptr<CredentialStore> s;
    CredentialStore& get() {
      // Two first calls at the same time must not create two stores. The lock covers the creation
      // only: the reference stays valid after it is released because s is not replaced once it is
      // set.
      std::lock_guard lock(m);
      if (!s) s = make_secret_service_store();
      return *s;
    }
  };
  auto store = std::make_shared<Store>();
  // May be null, in which case get() fills it when a command first needs it.
  store->s = std::move(credentials);
  bool ok = true;
  ok &= t.add_sync("biometric_available",
                   [](const Args&) -> CommandResult { return json(biometric_available()); });
  ok &= t.add_sync("biometric_enrolled", [store](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(dir, a.text("vaultDir"));
    return answer(biometric_enrolled(store->get(), *dir));
  });
  ok &= t.add_sync("biometric_enroll", [store](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(mode, a.opt_text("mode"));
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    return answer(biometric_enroll(**vault, store->get(), *mode));
  });
  // Every state named here has to be registered. The first one missing is the answer, and
  // biometric_unlock is then not called.
  ok &= t.add_sync("biometric_unlock", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(dir, a.text("vaultDir"));
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    SORVEL_TRY_ARG(search, a.state<SearchState>("searchState"));
    SORVEL_TRY_ARG(git, a.state<GitState>("gitState"));
    SORVEL_TRY_ARG(sync_v2, a.state<SyncV2Managed>("syncV2"));
    SORVEL_TRY_ARG(inbox, a.state<InboxState>("inboxState"));
    return answer(biometric_unlock(**vault, *dir));
  });
  ok &= t.add_sync("biometric_verify", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    return answer(biometric_verify(**vault));
  });
  ok &= t.add_sync("biometric_disable", [store](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    return answer(biometric_disable(**vault, store->get()));
  });
  ok &= t.add_sync("biometric_status", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    return answer(biometric_status(**vault));
  });
  return ok;
}

}  // namespace sorvel::commands
