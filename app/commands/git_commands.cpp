/*
 * Registers the git history and sync commands in a command table. A handler reads its arguments,
 * fetches the shared state it needs, calls into the git or sync layer and turns the result into
 * JSON or a failure text. Git calls work on the vault root, while syncing goes through the backend
 * held in SyncState, which is looked up under that state's lock.
 */
#include "app/commands/git_commands.h"

#include "app/commands/command_util.h"
#include "app/commands/page_commands.h"
#include "app/git/history.h"
#include "app/git/restore.h"
#include "app/git/scrub.h"
#include "app/git/sync_scheduler.h"
#include "app/vault/vault_state.h"
#include "core/sync/sync_state.h"
#include "core/util/json.h"

namespace sorvel::commands {
namespace {

using nlohmann::json;

// The answer's shape is chosen by type at compile time: an optional string gives a string or null,
// a string becomes a JSON string, and another type goes through to_json, whose text is passed on
// raw. Only the fitting branch is compiled, so T needs a to_json only in the last case.
template <class T>
CommandResult git_commands_answer(const GitResult<T>& r) {
  if (!r) return fail_text(r.error().message());
  if constexpr (std::is_same_v<T, std::optional<std::string>>) return *r ? json(**r) : json(nullptr);
  else if constexpr (std::is_same_v<T, std::string>) return json(*r);
  else return raw_json(to_json(*r));
}

// Built as ordered_json and passed on as text, because plain json sorts its keys. Absent optionals
// stay in the object as null, as in "last_sync":null.
json remote_status_json(const RemoteSyncStatus& s) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["backend"] = s.backend;
  o["state"] = std::string(remote_sync_state_word(s.state));
  o["last_sync"] = s.last_sync ? nlohmann::ordered_json(*s.last_sync) : nlohmann::ordered_json();
  o["last_error"] = s.last_error ? nlohmann::ordered_json(*s.last_error) : nlohmann::ordered_json();
  o["pending_conflicts"] = s.pending_conflicts;
  return raw_json(core::dump_compact(o));
}

CommandResult remote_outcome(const core::SyncResult<RemoteSyncOutcome>& r) {
  // Only an error makes the command fail; an outcome with success false is still an answer, with
  // its conflicts and message.
  if (!r) return fail_text(r.error().message());
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["success"] = r->success;
  o["files_changed"] = r->files_changed;
  nlohmann::ordered_json conflicts = nlohmann::ordered_json::array();
  for (const RemoteSyncConflict& c : r->conflicts) {
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    e["path"] = c.path;
    e["local_content"] = c.local_content;
    e["remote_content"] = c.remote_content;
    conflicts.push_back(std::move(e));
  }
  o["conflicts"] = std::move(conflicts);
  o["message"] = r->message;
  return raw_json(core::dump_compact(o));
}

// What a scrub does not reach in a vault that syncs.
constexpr std::string_view kScrubSyncedCopies =
    "Other devices and the sync service still hold the earlier versions, with the value in them. They keep it "
    "until a force push (Settings \u203A Account & Sync \u203A Advanced recovery) empties the service's copy and "
    "every other device has followed it by a restore from that copy: a device that keeps its own history sends "
    "the earlier versions back when it next syncs.";

bool synced_elsewhere(const std::filesystem::path& root) {
  // Needs both a load that worked and a state that is there, so a failed load counts as not
  // synced.
  auto state = core::load_sync_state_v2(root);
  return state && *state;
}

// The installed backend and remote URL: "lock poisoned", or NotConfigured without either.
core::SyncResult<std::pair<std::shared_ptr<RemoteSyncBackend>, std::string>> installed_backend(SyncState& s) {
  // Returning copies lets the lock go before the remote work starts, and the shared_ptr keeps the
  // backend alive even if SyncState drops it meanwhile.
  auto guard = s.lock.lock();
  if (s.lock.poisoned()) return std::unexpected(core::SyncError::other("lock poisoned"));
  if (!s.backend || !s.target) return std::unexpected(core::SyncError::not_configured());
  return std::pair{s.backend, *s.target};
}

// A resolution word, or an object of one such word whose value is null.
Args::R<ConflictResolution> parse_conflict_resolution(const Args& a) {
  auto v = a.enumeration("resolution", {"keep_local", "keep_remote", "keep_both"});
  if (!v) return std::unexpected(v.error());
  // An object form is accepted too: {"keep_both": null} passes, {"keep_both": 1} is refused.
  if (!v->content.is_null()) return std::unexpected(a.wrap("resolution", invalid_type(v->content, "unit")));
  if (v->name == "keep_local") return ConflictResolution::KeepLocal;
  if (v->name == "keep_remote") return ConflictResolution::KeepRemote;
  return ConflictResolution::KeepBoth;
}

}  // namespace

// Expands to several statements that use a parameter named a, so it needs a braced handler body.
// It also declares a second name: with root, that is root_state.
#define SORVEL_VAULT_ROOT(var)                                      \
  SORVEL_TRY_ARG(var##_state, a.state<VaultState>("vaultState")); \
  const VaultRoot var = (*var##_state)->vault_path()
#define SORVEL_GIT(var) SORVEL_TRY_ARG(var, a.state<GitState>("gitState"))

bool register_git_commands(CommandTable& t) {
  // The &= does not short-circuit, so later commands are registered even when one was refused; the
  // result is true only if all were accepted.
  bool ok = true;
  ok &= t.add_sync("git_commit", [](const Args& a) -> CommandResult {
    SORVEL_VAULT_ROOT(root);
    SORVEL_GIT(git);
    return git_commands_answer(git_commit(root, **git));
  });
  ok &= t.add_sync("git_commit_diff", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(oid, a.text("oid"));
    SORVEL_TRY_ARG(path, a.text("path"));
    SORVEL_VAULT_ROOT(root);
    return git_commands_answer(git_commit_diff(root, *oid, *path));
  });
  ok &= t.add_sync("git_file_at_commit", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(oid, a.text("oid"));
    SORVEL_TRY_ARG(path, a.text("path"));
    SORVEL_VAULT_ROOT(root);
    return git_commands_answer(git_file_at_commit(root, *oid, *path));
  });
  ok &= t.add_sync("git_file_log", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(path, a.text("path"));
    SORVEL_TRY_ARG(max_count, a.opt_u64("maxCount"));
    SORVEL_VAULT_ROOT(root);
    // The star takes off the argument-error layer only: a missing maxCount still reaches
    // git_file_log as an empty optional.
    return git_commands_answer(git_file_log(root, *path, *max_count));
  });
  ok &= t.add_sync("git_log", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(max_count, a.opt_u64("maxCount"));
    SORVEL_VAULT_ROOT(root);
    return git_commands_answer(git_log(root, *max_count));
  });
  ok &= t.add_sync("git_reset_history", [](const Args& a) -> CommandResult {
    SORVEL_VAULT_ROOT(root);
    SORVEL_GIT(git);
    return git_commands_answer(git_reset_history(root, **git));
  });
  ok &= t.add_sync("git_restore_to_commit", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(oid, a.text("oid"));
    SORVEL_TRY_ARG(path, a.text("path"));
    SORVEL_TRY_ARG(vault, a.state<VaultState>("vaultState"));
    // The restore commits under the history's commit lock, then indexes the page brought back.
    return git_commands_answer(restore_page_version(**vault, vault_services_of(a), *oid, *path));
  });
  ok &= t.add_sync("git_scrub_page_history", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(path, a.text("path"));
    SORVEL_TRY_ARG(values, a.texts("values"));
    SORVEL_VAULT_ROOT(root);
    SORVEL_GIT(git);
    auto scrubbed = git_scrub_page_history(root, **git, *path, *values);
    // Tested left to right: the scrub must have succeeded before its kind is read, and the sync
    // state is loaded only after a rewrite. The other cases get the plain answer.
    if (!scrubbed || scrubbed->kind != ScrubOutcome::Kind::Rewrote || !synced_elsewhere(*root))
      return git_commands_answer(scrubbed);
    // Parsed as ordered_json so the existing keys keep their places and the note comes last.
    auto answer = nlohmann::ordered_json::parse(to_json(*scrubbed));
    answer["synced_copies"] = std::string(kScrubSyncedCopies);
    return raw_json(core::dump_compact(answer));
  });
  ok &= t.add_sync("sync_configure", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(backend, a.text("backend"));
    SORVEL_TRY_ARG(url, a.opt_text("remoteUrl"));
    SORVEL_TRY_ARG(interval, a.opt_u32("intervalSecs"));
    SORVEL_VAULT_ROOT(root);
    SORVEL_TRY_ARG(sync, a.state<SyncState>("syncState"));
    return null_or(configure_sync_scheduler(*backend, *url, *interval, root, **sync));
  });
  ok &= t.add_sync("sync_status", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(sync, a.state<SyncState>("syncState"));
    SyncState& s = **sync;
    // With no backend installed this default status is the answer. The block below frees the lock
    // before the JSON is built, and a poisoned lock shows in last_error instead of failing the
    // command.
    RemoteSyncStatus status;
    {
      auto guard = s.lock.lock();
      if (s.lock.poisoned()) status.last_error = "internal lock error";
      else if (s.backend) status = s.backend->status();
    }
    return remote_status_json(status);
  });
  ok &= t.add_sync("sync_now", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(sync, a.state<SyncState>("syncState"));
    auto installed = installed_backend(**sync);
    if (!installed) return fail_text(installed.error().message());
    // Pull comes first, and if it fails nothing is pushed. Both run without the SyncState lock, so
    // other commands can take it meanwhile.
    auto pulled = installed->first->pull(installed->second);
    if (!pulled) return fail_text(pulled.error().message());
    return remote_outcome(installed->first->push(installed->second));
  });
  ok &= t.add_sync("sync_resolve_conflict", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(path, a.text("path"));
    // Parsed before the backend is looked up, so an unknown word is refused even when sync is not
    // configured.
    SORVEL_TRY_ARG(resolution, parse_conflict_resolution(a));
    SORVEL_TRY_ARG(sync, a.state<SyncState>("syncState"));
    auto installed = installed_backend(**sync);
    if (!installed) return fail_text(installed.error().message());
    auto r = installed->first->resolve_conflict(installed->second, *path, *resolution);
    if (!r) return fail_text(r.error().message());
    return json(nullptr);
  });
  ok &= t.add_sync("sync_stop", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(sync, a.state<SyncState>("syncState"));
    stop_sync_scheduler(**sync);
    return json(nullptr);
  });
  return ok;
}

}  // namespace sorvel::commands
