/*
 * Registers the account, sync and restore commands and turns their results into JSON text. A
 * handler reads its arguments first, then looks up the shared states, and runs the real work on
 * the blocking pool so the coroutine's thread is not held up. Most sync handlers go through
 * run_sync_work, and those that need a live engine through on_engine on top of it; restores use
 * run_restore, which also passes the vault's services. Each job returns either finished JSON text
 * or a SyncError, and sync_commands_answer makes the command's answer from it.
 */
#include "app/commands/sync_commands.h"

#include "app/state/blocking.h"
#include "app/commands/command_util.h"
#include "app/sync/v2/account_link.h"
#include "app/sync/v2/adopt_vault.h"
#include "app/sync/v2/device_setup.h"
#include "app/sync/v2/gdrive_auth.h"
#include "app/sync/v2/restore.h"
#include "app/sync/v2/sync_managed.h"
#include "app/vault/vault_state.h"
#include "core/sync/bundle_writer.h"
#include "core/util/json.h"
#include "core/util/log.h"
#include "core/util/record.h"

namespace sorvel::commands {
namespace {

using boost::asio::awaitable;
using core::SyncError;
using core::SyncResult;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kSyncCommandsLog = "sorvel_lib::commands::sync";

// The command's answer: the JSON text, or the sync error's text.
CommandResult sync_commands_answer(const std::expected<SyncResult<std::string>, std::string>& r) {
  // Two layers can fail: the outer error is text from running the job on the pool, the inner one
  // is the SyncError the work itself returned. The outer must be tested first, because *r is only
  // valid once it holds a value.
  if (!r) return fail_text(r.error());
  if (!*r) return fail_text(r->error().message());
  // The text is already serialised JSON. Wrapping it in json(...) instead would send it as one
  // quoted string.
  return raw_json(**r);
}

// ordered_json keeps keys in the order they are assigned, where plain json would sort them by
// name. Moving an assignment in these builders therefore changes the text that is sent.
std::string push_json(const PushResult& p) {
  ordered_json o = ordered_json::object();
  o["version"] = p.version;
  o["bundle_type"] = p.bundle_type;
  o["bytes_uploaded"] = p.bytes_uploaded;
  return core::dump_compact(o);
}

std::string pull_json(const PullResult& p) {
  ordered_json o = ordered_json::object();
  o["versions_applied"] = p.versions_applied;
  o["commits_applied"] = p.commits_applied;
  o["conflicts"] = p.conflicts;
  // Built as an array up front, so a pull without resolutions answers "resolved": [] and not null.
  ordered_json resolved = ordered_json::array();
  for (const core::MergeResolution& r : p.resolved) {
    ordered_json c = ordered_json::object();
    c["path"] = r.path;
    c["title"] = r.title;
    c["mine_lost"] = r.mine_lost;
    c["kept_updated_at"] = r.kept_updated_at;
    c["lost_updated_at"] = r.lost_updated_at;
    resolved.push_back(std::move(c));
  }
  o["resolved"] = std::move(resolved);
  return core::dump_compact(o);
}

std::string usage_json(const StorageUsage& u) {
  ordered_json o = ordered_json::object();
  o["used_bytes"] = u.used_bytes;
  o["quota_bytes"] = u.quota_bytes;
  return core::dump_compact(o);
}

// Shared ownership of both states, copied into the pool job so they stay alive until the work
// ends.
struct SyncStates {
  std::shared_ptr<SyncV2Managed> sync;
  std::shared_ptr<VaultState> vault;
};

// Commands name their states in different orders, and the first missing one is the one reported.
enum class StateOrder { SyncFirst, VaultFirst };

// Looks up both states and fails with the first missing one. With both absent, SyncFirst reports
// the error for "syncV2" and VaultFirst the one for "vaultState"; on success the order makes no
// difference.
std::expected<SyncStates, std::string> states_of(const Args& a, StateOrder order = StateOrder::SyncFirst) {
  if (order == StateOrder::VaultFirst) {
    // Only a check: the value is dropped here and looked up again below, so both orders share one
    // path to the result.
    if (auto vault = a.state<VaultState>("vaultState"); !vault) return std::unexpected(vault.error());
  }
  auto sync = a.state<SyncV2Managed>("syncV2");
  if (!sync) return std::unexpected(sync.error());
  auto vault = a.state<VaultState>("vaultState");
  if (!vault) return std::unexpected(vault.error());
  return SyncStates{*sync, *vault};
}

// Runs `work` (SyncV2Managed&, VaultState&) -> SyncResult<std::string> on the blocking pool.
template <class F>
awaitable<CommandResult> run_sync_work(const Args& a, F work, StateOrder order = StateOrder::SyncFirst) {
  // Resolved before the job is queued, so a missing state answers at once and the job itself needs
  // no access to the Args.
  auto st = states_of(a, order);
  if (!st) co_return fail_text(st.error());
  // Named, not a temporary of the co_await expression: g++ 12 destroys such temporaries twice.
  auto job = [st = *st, work]() -> SyncResult<std::string> { return work(*st.sync, *st.vault); };
  auto r = co_await run_blocking(std::move(job));
  co_return sync_commands_answer(r);
}

// `op` (SyncEngine&) -> SyncResult<std::string>, on the engine ensure_sync_engine hands out.
template <class F>
awaitable<CommandResult> on_engine(const Args& a, F op) {
  // Not a coroutine itself: it hands back run_sync_work's awaitable. The closure holds op by
  // value, so nothing in it refers to this call's locals.
  return run_sync_work(a, [op](SyncV2Managed& sync, VaultState& vault) -> SyncResult<std::string> {
    // Runs inside the pool job, so building an engine does not block the caller's thread. If no
    // engine can be had, op is not called and that error becomes the answer.
    auto engine = ensure_sync_engine(sync, vault);
    if (!engine) return std::unexpected(engine.error());
    return op(**engine);
  });
}

constexpr std::string_view kHistoryRewritten =
    "This vault's history was rewritten since it last synced (a history reset or scrub): the next push sends "
    "the whole history as a snapshot, and the next pull follows the service's latest snapshot.";

// A failure to tell reads as "still there": the status then claims nothing.
bool in_head_history_or_unknown(const std::filesystem::path& root, const std::string& commit) {
  auto kept = core::in_head_history(root, commit);
  return !kept || *kept;
}

// Reports sync status without failing when the engine can't be built or the identity check fails.
// Only a missing vault root or an unreadable sync state is an error. The stored state is read
// first, since it decides whether there is anything to build an engine for.
SyncResult<std::string> status_of(SyncV2Managed& sync, VaultState& vault) {
  auto root = vault_root_of(vault);
  if (!root) return std::unexpected(root.error());
  auto state = core::load_sync_state_v2(*root);
  if (!state) return std::unexpected(state.error());
  ordered_json o = ordered_json::object();
  // The load succeeded but found no state: sync is not set up. The answer then has just these two
  // keys, so a reader must test "configured" before using the others.
  if (!*state) {
    o["configured"] = false;
    o["engine_active"] = false;
    return core::dump_compact(o);
  }
  bool active = false;
  if (auto built = ensure_sync_engine(sync, vault)) {
    active = true;
  } else {
    // The failure is only logged at debug level, because status must still answer. An engine
    // already in the slot counts as active even though this attempt failed.
    log::debug(kSyncCommandsLog, "[sync] engine lazy init skipped: {}", built.error().message());
    std::lock_guard lock(sync.engine_mutex);
    active = sync.engine != nullptr;
  }
  std::shared_ptr<SyncEngine> engine;
  {
    // Copies the pointer under the lock and releases it before the identity check. The check then
    // doesn't hold engine_mutex, and the copy keeps the engine alive if the slot is changed
    // meanwhile.
    std::lock_guard lock(sync.engine_mutex);
    engine = sync.engine;
  }
  std::optional<VaultMismatchIds> mismatch;
  if (engine) {
    // A passed check leaves mismatch empty. A VaultMismatch error supplies fresh ids, the local
    // one first and the remote one from its detail field. Any other failure can't tell, so the
    // engine's own vault_mismatch() is used.
    if (auto checked = engine->verify_vault_identity(); !checked) {
      if (checked.error().kind == SyncError::Kind::VaultMismatch)
        mismatch = VaultMismatchIds{checked.error().local_vault, checked.error().detail};
      else
        mismatch = engine->vault_mismatch();
    }
  }
  // The fields below come from the state loaded at the top of this function, not from the engine.
  const core::SyncStateV2& s = **state;
  std::uint64_t pending = 0;
  // Counts notices not yet dismissed: flags of true, false, false give 0 + 1 + 1 = 2.
  for (const core::MergeNotice& n : s.merge_notices) pending += n.dismissed ? 0 : 1;
  o["configured"] = true;
  o["engine_active"] = active;
  if (mismatch) {
    ordered_json m = ordered_json::object();
    m["local"] = mismatch->first;
    m["remote"] = mismatch->second;
    o["vault_mismatch"] = std::move(m);
  } else {
    o["vault_mismatch"] = nullptr;
  }
  o["backend"] = s.backend;
  o["group_id"] = s.group_id;
  o["device_id"] = s.device_id;
  o["last_synced_version"] = s.last_synced_version;
  o["server_url"] = s.server_url;
  o["merge_notices_pending"] = pending;
  // Null unless the rewrite is certain. With no last synced commit there is nothing to compare,
  // and the history lookup is skipped; a commit still in the history, or a failed lookup, also
  // gives null. Only a definite "not there" yields the message.
  o["history_rewritten"] = s.last_synced_commit && !in_head_history_or_unknown(*root, *s.last_synced_commit)
                               ? ordered_json(std::string(kHistoryRewritten))
                               : ordered_json();
  return core::dump_compact(o);
}

// Prefers the live engine's state and falls back to the stored one, so notices can be listed even
// when no engine can be built. The engine's error is dropped on that path. The lambda returns the
// list by value, so the JSON is made from a copy, outside with_state.
SyncResult<std::string> merge_notices_of(SyncV2Managed& sync, VaultState& vault) {
  if (auto engine = ensure_sync_engine(sync, vault))
    return core::merge_notices_json((*engine)->with_state([](core::SyncStateV2& s) { return s.merge_notices; }));
  auto root = vault_root_of(vault);
  if (!root) return std::unexpected(root.error());
  auto state = core::load_sync_state_v2(*root);
  if (!state) return std::unexpected(state.error());
  // No stored state means no notices, which is an empty list and not an error.
  return core::merge_notices_json(*state ? (*state)->merge_notices : std::vector<core::MergeNotice>{});
}

// The "status" key tells the reader which set of fields follows: "registered" when setup is
// complete, "otp_required" when a code is still needed.
std::string setup_json(const SetupOutcome& outcome) {
  ordered_json o = ordered_json::object();
  if (const auto* r = std::get_if<RegisterResponse>(&outcome)) {
    o["status"] = "registered";
    o["group_id"] = r->group_id;
    o["device_id"] = r->device_id;
    o["current_version"] = r->current_version;
  } else {
    const SetupPending& p = std::get<SetupPending>(outcome);
    o["status"] = "otp_required";
    // This value, device_id, backend and server_url are what sync_v2_verify expects back as
    // pendingDeviceId, deviceId, backend and serverUrl, together with the code.
    o["pending_device_id"] = p.pending.pending_device_id;
    o["email_hint"] = p.pending.email_hint;
    o["device_id"] = p.device_id;
    o["backend"] = p.backend;
    o["server_url"] = p.server_url;
  }
  return core::dump_compact(o);
}

// "vault-identity-progress" through the vault's sink: {"stage", "bytes"}, in that order.
IdentityProgress identity_progress(VaultEventSink emit) {
  // The closure owns the sink, so it can outlive this call and run on the pool. An empty sink
  // makes each report a no-op, which lets callers pass one they could not obtain.
  return [emit = std::move(emit)](std::string_view stage, std::optional<std::uint64_t> bytes) {
    if (!emit) return;
    ordered_json o = ordered_json::object();
    o["stage"] = std::string(stage);
    // A stage without a byte count still sends the key, as "bytes": null.
    o["bytes"] = bytes ? ordered_json(*bytes) : ordered_json();
    emit("vault-identity-progress", raw_json(core::dump_compact(o)));
  };
}

std::string restore_json(const RestoreAnswer& r) {
  ordered_json o = ordered_json::object();
  o["ok"] = true;
  o["vault_id"] = r.vault_id;
  o["pulled_version"] = r.pulled_version;
  return core::dump_compact(o);
}

// The restore commands' states: the vault's ("state") and hosted sync's, with the services
// (search, history) an opened vault uses.
template <class F>
awaitable<CommandResult> run_restore(const Args& a, F work) {
  // Restores look the vault up under "state", not "vaultState" as run_sync_work does, so they
  // can't share states_of.
  auto vault = a.state<VaultState>("state");
  if (!vault) co_return fail_text(vault.error());
  auto sync = a.state<SyncV2Managed>("syncV2");
  if (!sync) co_return fail_text(sync.error());
  // The services are collected here, while the Args are at hand, and travel in the job by value.
  auto job = [v = *vault, s = *sync, services = vault_services_of(a), work]() -> SyncResult<std::string> {
    return work(*s, *v, services);
  };
  auto r = co_await run_blocking(std::move(job));
  co_return sync_commands_answer(r);
}

// A text argument that is a secret: taken into a zero-filling buffer at once.
std::expected<std::shared_ptr<core::SecretString>, std::string> secret_text(const Args& a, std::string_view key) {
  // The result is a shared pointer because the work closures that hold it get copied on their way
  // to the pool. Each copy then refers to the same buffer instead of duplicating the secret.
  auto t = a.text(key);
  if (!t) return std::unexpected(t.error());
  return std::make_shared<core::SecretString>(core::SecretString::take(*t));
}

// The trailing arguments both restores share, in their order.
struct RestoreTarget {
  std::shared_ptr<core::SecretString> token;
  std::string device;
  std::string url;
  std::string dir;
};
// Stops at the first bad argument, in the order accountToken, deviceId, serverUrl, vaultDir. Both
// restores call it after reading their own arguments, so those errors come first.
std::expected<RestoreTarget, std::string> restore_target(const Args& a) {
  auto token = secret_text(a, "accountToken");
  if (!token) return std::unexpected(token.error());
  auto device = a.text("deviceId");
  if (!device) return std::unexpected(device.error());
  auto url = a.text("serverUrl");
  if (!url) return std::unexpected(url.error());
  auto dir = a.text("vaultDir");
  if (!dir) return std::unexpected(dir.error());
  return RestoreTarget{*token, *device, *url, *dir};
}

}  // namespace

// Adds every command even after one is refused, because &= does not short-circuit; the result is
// false if any add failed.
bool register_sync_commands(CommandTable& t, std::shared_ptr<CredentialStore> credentials) {
  bool ok = true;
  // Shared with the account_link_verify handler, which keeps it alive after this function returns.
  auto link_store = std::make_shared<LazyCredentialStore>(std::move(credentials));
  // Needs no vault or sync state, so it goes straight to the pool. The arguments are copied into
  // the job, which uses nothing from the Args.
  ok &= t.add_async("account_link", [](const Args& a) -> awaitable<CommandResult> {
    auto email = a.text("email");
    if (!email) co_return fail_text(email.error());
    auto url = a.text("serverUrl");
    if (!url) co_return fail_text(url.error());
    auto job = [e = *email, u = *url]() { return account_link(e, u, account_link_options()); };
    auto r = co_await run_blocking(std::move(job));
    co_return sync_commands_answer(r);
  });
  ok &= t.add_async("account_link_verify", [link_store](const Args& a) -> awaitable<CommandResult> {
    auto pending = a.text("pendingId");
    if (!pending) co_return fail_text(pending.error());
    auto code = a.text("code");
    if (!code) co_return fail_text(code.error());
    auto url = a.text("serverUrl");
    if (!url) co_return fail_text(url.error());
    auto device = a.text("deviceId");
    if (!device) co_return fail_text(device.error());
    // The credential store is asked for inside the job, so any work that get() does happens on the
    // pool and only when a link is verified.
    auto job = [link_store, p = *pending, c = *code, u = *url, d = *device]() {
      return account_link_verify(link_store->get(), p, c, u, d, account_link_options());
    };
    auto r = co_await run_blocking(std::move(job));
    co_return sync_commands_answer(r);
  });
  ok &= t.add_async("sync_v2_setup", [](const Args& a) -> awaitable<CommandResult> {
    auto backend = a.text("backend");
    if (!backend) co_return fail_text(backend.error());
    auto url = a.text("serverUrl");
    if (!url) co_return fail_text(url.error());
    // Optional: absence is passed on as an empty value, and only a failed read is an error.
    auto linked = a.opt_text("deviceId");
    if (!linked) co_return fail_text(linked.error());
    auto work = [b = *backend, u = *url, d = *linked](SyncV2Managed& sync,
                                                      VaultState& vault) -> SyncResult<std::string> {
      auto r = setup_hosted_sync(sync, vault, b, u, d);
      if (!r) return std::unexpected(r.error());
      return setup_json(*r);
    };
    // Arguments are checked before states, so a bad argument is reported even if a state is
    // missing too.
    co_return co_await run_sync_work(a, std::move(work), StateOrder::VaultFirst);
  });
  ok &= t.add_async("sync_v2_disable", [](const Args& a) -> awaitable<CommandResult> {
    return run_sync_work(a, [](SyncV2Managed& sync, VaultState& vault) -> SyncResult<std::string> {
      auto r = disable_hosted_sync(sync, vault);
      if (!r) return std::unexpected(r.error());
      // Answers travel as JSON text, so a command with nothing to return sends the literal null.
      // An empty string would not be valid JSON.
      return std::string("null");
    });
  });
  ok &= t.add_async("sync_v2_devices", [](const Args& a) -> awaitable<CommandResult> {
    return run_sync_work(a, [](SyncV2Managed& sync, VaultState& vault) -> SyncResult<std::string> {
      auto r = list_sync_devices(sync, vault);
      if (!r) return std::unexpected(r.error());
      return core::dump_compact(core::write_json_value(*r));
    });
  });
  ok &= t.add_async("sync_v2_remove_device", [](const Args& a) -> awaitable<CommandResult> {
    auto device = a.text("deviceId");
    if (!device) co_return fail_text(device.error());
    auto work = [d = *device](SyncV2Managed& sync, VaultState& vault) -> SyncResult<std::string> {
      auto r = remove_sync_device(sync, vault, d);
      if (!r) return std::unexpected(r.error());
      return std::string("null");
    };
    co_return co_await run_sync_work(a, std::move(work), StateOrder::VaultFirst);
  });
  ok &= t.add_async("sync_v2_push", [](const Args& a) -> awaitable<CommandResult> {
    return on_engine(a, [](SyncEngine& e) -> SyncResult<std::string> {
      auto r = e.push();
      if (!r) return std::unexpected(r.error());
      return push_json(*r);
    });
  });
  ok &= t.add_async("sync_v2_force_push", [](const Args& a) -> awaitable<CommandResult> {
    // If the vault state is missing, the sink stays empty and no error is raised here; on_engine
    // then looks the state up itself and reports it.
    VaultEventSink emit;
    if (auto v = a.state<VaultState>("vaultState")) emit = (*v)->payload_event_relay();
    return on_engine(a, [progress = identity_progress(emit)](SyncEngine& e) -> SyncResult<std::string> {
      // Snapshot phases go out as the same "vault-identity-progress" event that adoption uses,
      // with the phase as its stage. Capturing progress by reference is fine only while force_push
      // calls back before it returns.
      auto r = e.force_push([&progress](const SnapshotProgress& p) { progress(p.phase, p.bytes); });
      if (!r) return std::unexpected(r.error());
      return push_json(*r);
    });
  });
  ok &= t.add_async("sync_v2_pull", [](const Args& a) -> awaitable<CommandResult> {
    return on_engine(a, [](SyncEngine& e) -> SyncResult<std::string> {
      auto r = e.pull();
      if (!r) return std::unexpected(r.error());
      return pull_json(*r);
    });
  });
  ok &= t.add_async("sync_v2_usage", [](const Args& a) -> awaitable<CommandResult> {
    return on_engine(a, [](SyncEngine& e) -> SyncResult<std::string> {
      auto r = e.backend().usage();
      if (!r) return std::unexpected(r.error());
      return usage_json(*r);
    });
  });
  ok &= t.add_async("sync_v2_dismiss_merge_notices", [](const Args& a) -> awaitable<CommandResult> {
    return on_engine(a, [](SyncEngine& e) -> SyncResult<std::string> {
      // Flags and file are updated within one with_state call, so the state written is the one
      // just changed. Notices are marked, not removed: three of them stay in the list while the
      // pending count drops to 0.
      auto w = e.with_state([&](core::SyncStateV2& s) {
        for (core::MergeNotice& n : s.merge_notices) n.dismissed = true;
        return core::write_sync_state(e.vault_root(), s);
      });
      if (!w) return std::unexpected(w.error());
      return std::string("null");
    });
  });
  ok &= t.add_async("sync_v2_status", [](const Args& a) -> awaitable<CommandResult> {
    // Goes through run_sync_work and not on_engine, which would turn a failed engine build into a
    // failed status.
    return run_sync_work(a, status_of);
  });
  ok &= t.add_async("sync_v2_merge_notices", [](const Args& a) -> awaitable<CommandResult> {
    return run_sync_work(a, merge_notices_of);
  });
  ok &= t.add_async("sync_v2_verify", [](const Args& a) -> awaitable<CommandResult> {
    auto pending = a.text("pendingDeviceId");
    if (!pending) co_return fail_text(pending.error());
    auto code = a.text("code");
    if (!code) co_return fail_text(code.error());
    auto device = a.text("deviceId");
    if (!device) co_return fail_text(device.error());
    auto backend = a.text("backend");
    if (!backend) co_return fail_text(backend.error());
    auto url = a.text("serverUrl");
    if (!url) co_return fail_text(url.error());
    // Its states in the order the command names them: the vault's first.
    if (auto v = a.state<VaultState>("vaultState"); !v) co_return fail_text(v.error());
    // Named, not a temporary of the co_await expression (see run_sync_work).
    auto work = [p = *pending, c = *code, d = *device, b = *backend, u = *url](
                    SyncV2Managed& sync, VaultState& vault) -> SyncResult<std::string> {
      auto r = verify_device_registration(sync, vault, p, c, d, b, u);
      if (!r) return std::unexpected(r.error());
      ordered_json o = ordered_json::object();
      o["group_id"] = r->group_id;
      o["device_id"] = r->device_id;
      o["current_version"] = r->current_version;
      return core::dump_compact(o);
    };
    // The default order is enough here, since the vault was already checked above.
    co_return co_await run_sync_work(a, std::move(work));
  });
  ok &= t.add_async("sync_v2_adopt_account_vault", [](const Args& a) -> awaitable<CommandResult> {
    auto password = secret_text(a, "password");
    if (!password) co_return fail_text(password.error());
    VaultEventSink emit;
    // As with the forced push, a missing vault only leaves the sink empty; run_sync_work reports
    // it.
    if (auto v = a.state<VaultState>("vaultState")) emit = (*v)->payload_event_relay();
    auto work = [p = *password, progress = identity_progress(emit)](SyncV2Managed& sync,
                                                                    VaultState& vault) -> SyncResult<std::string> {
      auto r = adopt_account_vault(sync, vault, p->view(), progress);
      if (!r) return std::unexpected(r.error());
      ordered_json o = ordered_json::object();
      // Absent optionals are sent as null, so all five keys are present in each successful answer.
      o["previous_vault_id"] = r->previous_vault_id ? ordered_json(*r->previous_vault_id) : ordered_json();
      o["vault_id"] = r->vault_id;
      o["biometric"] = r->biometric;
      o["pushed_version"] = r->pushed_version ? ordered_json(*r->pushed_version) : ordered_json();
      // A push failure is carried inside a successful answer, so the caller must look at this key
      // and not only at whether the command succeeded.
      o["push_error"] = r->push_error ? ordered_json(*r->push_error) : ordered_json();
      return core::dump_compact(o);
    };
    co_return co_await run_sync_work(a, std::move(work));
  });
  ok &= t.add_async("sync_v2_gdrive_auth", [](const Args& a) -> awaitable<CommandResult> {
    return run_sync_work(a, [](SyncV2Managed& sync, VaultState& vault) -> SyncResult<std::string> {
      auto r = gdrive_auth(sync, vault, gdrive_oauth_options());
      if (!r) return std::unexpected(r.error());
      return std::string(R"({"ok":true})");
    });
  });
  ok &= t.add_async("restore_from_server", [](const Args& a) -> awaitable<CommandResult> {
    auto email = a.text("email");
    if (!email) co_return fail_text(email.error());
    auto password = secret_text(a, "password");
    if (!password) co_return fail_text(password.error());
    auto target = restore_target(a);
    if (!target) co_return fail_text(target.error());
    auto work = [e = *email, p = *password, t = *target](SyncV2Managed& sync, VaultState& vault,
                                                         const VaultServices& services) -> SyncResult<std::string> {
      // The request gets its own SecretString copies, made only once the job runs. Fields are
      // filled by position, so their order must match the struct's.
      ServerRestoreRequest req{e, core::SecretString(p->view()), core::SecretString(t.token->view()), t.device, t.url,
                               t.dir};
      auto r = restore_from_server(sync, vault, services, req);
      if (!r) return std::unexpected(r.error());
      return restore_json(*r);
    };
    co_return co_await run_restore(a, std::move(work));
  });
  ok &= t.add_async("restore_with_recovery_key", [](const Args& a) -> awaitable<CommandResult> {
    auto email = a.text("email");
    if (!email) co_return fail_text(email.error());
    auto recovery = secret_text(a, "recoveryKey");
    if (!recovery) co_return fail_text(recovery.error());
    auto password = secret_text(a, "newPassword");
    if (!password) co_return fail_text(password.error());
    auto restore_key = a.text("restoreKey");
    if (!restore_key) co_return fail_text(restore_key.error());
    auto target = restore_target(a);
    if (!target) co_return fail_text(target.error());
    auto work = [e = *email, rk = *recovery, p = *password, k = *restore_key, t = *target](
                    SyncV2Managed& sync, VaultState& vault, const VaultServices& services) -> SyncResult<std::string> {
      // Recovery key and new password are neighbours of the same type. Swapping them would still
      // compile, so keep the order in step with the request struct.
      RecoveryRestoreRequest req{e, core::SecretString(rk->view()), core::SecretString(p->view()), k,
                                 core::SecretString(t.token->view()), t.device, t.url, t.dir};
      auto r = restore_with_recovery_key(sync, vault, services, req);
      if (!r) return std::unexpected(r.error());
      return restore_json(*r);
    };
    co_return co_await run_restore(a, std::move(work));
  });
  ok &= t.add_async("restore_setup_sync", [](const Args& a) -> awaitable<CommandResult> {
    auto token = secret_text(a, "accountToken");
    if (!token) co_return fail_text(token.error());
    auto device = a.text("deviceId");
    if (!device) co_return fail_text(device.error());
    auto group = a.text("groupId");
    if (!group) co_return fail_text(group.error());
    auto url = a.text("serverUrl");
    if (!url) co_return fail_text(url.error());
    auto work = [tk = *token, d = *device, g = *group, u = *url](SyncV2Managed& sync,
                                                                  VaultState& vault) -> SyncResult<std::string> {
      auto r = restore_setup_sync(sync, vault, tk->view(), d, g, u);
      if (!r) return std::unexpected(r.error());
      ordered_json o = ordered_json::object();
      o["ok"] = true;
      // Kept apart from "ok", which is fixed at true: setup can succeed while the pull did not.
      o["pull_ok"] = r->pull_ok;
      // The group and device ids echo the arguments; they are not taken from the result.
      o["group_id"] = g;
      o["device_id"] = d;
      return core::dump_compact(o);
    };
    co_return co_await run_sync_work(a, std::move(work), StateOrder::VaultFirst);
  });
  return ok;
}

}  // namespace sorvel::commands
