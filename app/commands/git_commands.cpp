#include "app/commands/git_commands.h"

#include "app/commands/command_util.h"
#include "app/commands/page_commands.h"
#include "app/git/history.h"
#include "app/git/restore.h"
#include "app/git/scrub.h"
#include "app/git/sync_scheduler.h"
#include "app/vault/vault_state.h"

namespace sorvel::commands {
namespace {

using nlohmann::json;

template <class T>
CommandResult answer(const GitResult<T>& r) {
  if (!r) return fail_text(r.error().message());
  if constexpr (std::is_same_v<T, std::optional<std::string>>) return *r ? json(**r) : json(nullptr);
  else if constexpr (std::is_same_v<T, std::string>) return json(*r);
  else return raw_json(to_json(*r));
}

}  // namespace

#define SORVEL_VAULT_ROOT(var)                                      \
  SORVEL_TRY_ARG(var##_state, a.state<VaultState>("vaultState")); \
  const VaultRoot var = (*var##_state)->vault_path()
#define SORVEL_GIT(var) SORVEL_TRY_ARG(var, a.state<GitState>("gitState"))

bool register_git_commands(CommandTable& t) {
  bool ok = true;
  ok &= t.add_sync("git_commit", [](const Args& a) -> CommandResult {
    SORVEL_VAULT_ROOT(root);
    SORVEL_GIT(git);
    return answer(git_commit(root, **git));
  });
  ok &= t.add_sync("git_commit_diff", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(oid, a.text("oid"));
    SORVEL_TRY_ARG(path, a.text("path"));
    SORVEL_VAULT_ROOT(root);
    return answer(git_commit_diff(root, *oid, *path));
  });
  ok &= t.add_sync("git_file_at_commit", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(oid, a.text("oid"));
    SORVEL_TRY_ARG(path, a.text("path"));
    SORVEL_VAULT_ROOT(root);
    return answer(git_file_at_commit(root, *oid, *path));
  });
  ok &= t.add_sync("git_file_log", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(path, a.text("path"));
    SORVEL_TRY_ARG(max_count, a.opt_u64("maxCount"));
    SORVEL_VAULT_ROOT(root);
    return answer(git_file_log(root, *path, *max_count));
  });
  ok &= t.add_sync("git_log", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(max_count, a.opt_u64("maxCount"));
    SORVEL_VAULT_ROOT(root);
    return answer(git_log(root, *max_count));
  });
  ok &= t.add_sync("git_reset_history", [](const Args& a) -> CommandResult {
    SORVEL_VAULT_ROOT(root);
    SORVEL_GIT(git);
    return answer(git_reset_history(root, **git));
  });
  ok &= t.add_sync("git_restore_to_commit", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(oid, a.text("oid"));
    SORVEL_TRY_ARG(path, a.text("path"));
    SORVEL_TRY_ARG(vault, a.state<VaultState>("vaultState"));
    // The restore commits under the history's commit lock, then indexes the page brought back.
    return answer(restore_page_version(**vault, vault_services_of(a), *oid, *path));
  });
  ok &= t.add_sync("git_scrub_page_history", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(path, a.text("path"));
    SORVEL_TRY_ARG(values, a.texts("values"));
    SORVEL_VAULT_ROOT(root);
    SORVEL_GIT(git);
    return answer(git_scrub_page_history(root, **git, *path, *values));
  });
  ok &= t.add_sync("sync_configure", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(backend, a.text("backend"));
    SORVEL_TRY_ARG(url, a.opt_text("remoteUrl"));
    SORVEL_TRY_ARG(interval, a.opt_u32("intervalSecs"));
    SORVEL_VAULT_ROOT(root);
    SORVEL_TRY_ARG(sync, a.state<SyncState>("syncState"));
    return null_or(configure_sync_scheduler(*backend, *url, *interval, root, **sync));
  });
  ok &= t.add_sync("sync_stop", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(sync, a.state<SyncState>("syncState"));
    stop_sync_scheduler(**sync);
    return json(nullptr);
  });
  return ok;
}

}  // namespace sorvel::commands
