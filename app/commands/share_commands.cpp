/*
 * Turns the sharing calls of the interface into typed requests: the handlers read their arguments
 * by name from Args, stop at the first that fails, and answer with JSON. Creating, opening,
 * previewing and the e-mail calls move what they read into a job for the blocking pool, and
 * share_answer folds the job's two layers of result into one answer. The imports and
 * get_email_state are synchronous and work on the caller's states directly. A sharing error leaves
 * as a structured value, while an argument that cannot be read leaves as plain text.
 */
#include "app/commands/share_commands.h"

#include "app/state/blocking.h"
#include "app/commands/command_util.h"
#include "app/git/git_state.h"
#include "app/pages/listing.h"
#include "app/search/search_state.h"
#include "app/share/kept_shares.h"
#include "app/share/share_identity.h"
#include "app/share/sharing.h"
#include "app/update/update_fetch.h"
#include "app/vault/vault_state.h"
#include "core/util/json.h"
#include "core/util/record.h"

namespace sorvel::commands {
namespace {

using boost::asio::awaitable;
using core::ShareResult;
using nlohmann::json;

// The error goes out as a JSON value, so the interface can branch on its variant; fail_text serves
// the failures that have no variant.
CommandResult share_failure(const core::ShareError& e) { return std::unexpected(share_error_ui_value(e)); }

// The outer failure means the job itself gave no result and becomes plain text; the inner one is a
// sharing error and keeps its variant. The success string is JSON already, so it is passed on raw:
// encoding it again would turn an object into a quoted string.
CommandResult share_answer(const std::expected<ShareResult<std::string>, std::string>& r) {
  if (!r) return fail_text(r.error());
  if (!*r) return share_failure(r->error());
  return raw_json(**r);
}

// Runs `work` () -> ShareResult<std::string> on the blocking pool.
template <class F>
awaitable<CommandResult> on_pool(F work) {
  // Named, not a temporary of the co_await expression: g++ 12 destroys such temporaries twice.
  auto r = co_await run_blocking(std::move(work));
  co_return share_answer(r);
}

// Filled by position at registration, so the order of the two fields matters: {true, false} is a
// secret under a generated code, {false, true} a whole page under a typed one.
struct CreateKind {
  bool secret;
  bool typed_code;
};

// Serves all four create commands. Every argument is read before the co_await and the job owns
// what it uses, so nothing touches `a` once the job is handed over; until then the caller must
// keep `a` alive, because the coroutine holds just a reference. The order of the reads decides
// which bad argument is reported when several are bad.
awaitable<CommandResult> create_command(const Args& a, CreateKind kind) {
  CreateShareRequest req;
  auto path = a.text("path");
  if (!path) co_return fail_text(path.error());
  req.path = std::move(*path);
  if (kind.secret) {
    auto label = a.text("secretLabel");
    if (!label) co_return fail_text(label.error());
    req.secret_label = std::move(*label);
  }
  // Without a typed code, req.password stays unset, and a password the caller sent anyway is not
  // looked at.
  if (kind.typed_code) {
    auto password = a.text("password");
    if (!password) co_return fail_text(password.error());
    req.password = std::move(*password);
  }
  auto hours = a.u32("expiresHours");
  if (!hours) co_return fail_text(hours.error());
  req.expires_hours = *hours;
  // A recipient goes with a typed code alone. The argument may be absent or null, which leaves
  // recipient_email unset.
  if (kind.typed_code) {
    auto recipient = a.opt_text("recipientEmail");
    if (!recipient) co_return fail_text(recipient.error());
    req.recipient_email = std::move(*recipient);
  }
  auto burn = a.boolean("burnAfterReading");
  if (!burn) co_return fail_text(burn.error());
  req.burn_after_reading = *burn;
  auto vault = a.state<VaultState>("state");
  if (!vault) co_return fail_text(vault.error());
  // The lambda is mutable because it overwrites its own copy of the typed code. The result is held
  // in `out` so that the wipe comes after create_share has read the code and before the job
  // returns.
  auto job = [vault = *vault, req = std::move(req)]() mutable {
    auto out = create_share(*vault, req, share_service_options());
    if (req.password) core::secure_zero(req.password->data(), req.password->size());
    return out;
  };
  co_return co_await on_pool(std::move(job));
}

// Reads through a local mirror of core::SecretField whose schema names the JSON keys, then moves
// the strings across. Order and repeated keys are kept, and an empty key is a valid field: it
// marks a line of the block that had no "key:" part.
std::expected<std::vector<core::SecretField>, std::string> read_fields(const json& v) {
  struct Field {
    std::string key;
    std::string value;
    static const core::RecordSchema& record_schema() {
      static const core::RecordSchema s{"struct SecretField",
                                        {core::field<&Field::key>("key"), core::field<&Field::value>("value")}};
      return s;
    }
  };
  auto fields = core::read_json_value<std::vector<Field>>(v);
  if (!fields) return std::unexpected(fields.error());
  std::vector<core::SecretField> out;
  for (Field& f : *fields) out.push_back({std::move(f.key), std::move(f.value)});
  return out;
}

// An import writes a page to the vault, adds it to the index and marks a commit as pending, so its
// handlers need all three. The shared pointers keep the states alive for the whole call.
struct ImportStates {
  std::shared_ptr<VaultState> vault;
  std::shared_ptr<SearchState> search;
  std::shared_ptr<GitState> git;
};

// Called before the import starts, so a state that cannot be had fails the command before any page
// is written.
std::expected<ImportStates, std::string> import_states(const Args& a) {
  auto vault = a.state<VaultState>("state");
  if (!vault) return std::unexpected(vault.error());
  auto search = a.state<SearchState>("searchState");
  if (!search) return std::unexpected(search.error());
  auto git = a.state<GitState>("gitState");
  if (!git) return std::unexpected(git.error());
  return ImportStates{*vault, *search, *git};
}

// Takes one layer of failure where share_answer takes two, because the imports run directly and
// not through the pool.
CommandResult page_answer(const ShareResult<Page>& page) {
  if (!page) return share_failure(page.error());
  return raw_json(page_json(*page));
}

// Serves both e-mail commands. With `verify` the code is required; without it `code` stays empty,
// and that absence is how submit_share_email can tell a registration from a verification.
awaitable<CommandResult> email_command(const Args& a, bool verify) {
  auto email = a.text("email");
  if (!email) co_return fail_text(email.error());
  std::optional<std::string> code;
  if (verify) {
    auto c = a.text("code");
    if (!c) co_return fail_text(c.error());
    code = std::move(*c);
  }
  auto vault = a.state<VaultState>("state");
  if (!vault) co_return fail_text(vault.error());
  auto job = [vault = *vault, email = std::move(*email), code = std::move(code)]() -> ShareResult<std::string> {
    auto done = submit_share_email(*vault, email, code, share_service_options());
    if (!done) return std::unexpected(done.error());
    // There is nothing to report on success, so the answer is the JSON text null, which
    // share_answer passes on raw.
    return std::string("null");
  };
  co_return co_await on_pool(std::move(job));
}

}  // namespace

json share_error_ui_value(const core::ShareError& e) {
  if (!e.carries_text()) return json(std::string(e.variant()));
  return tagged_error_json(e.variant(), e.text);
}

// `ok &=` does not short-circuit: after a name that is taken, the remaining commands are still
// registered, and the result tells that some registration failed.
bool register_share_commands(CommandTable& t) {
  bool ok = true;
  ok &= t.add_async("create_page_share", [](const Args& a) { return create_command(a, {false, true}); });
  ok &= t.add_async("create_secret_share", [](const Args& a) { return create_command(a, {true, true}); });
  ok &= t.add_async("create_passwordless_page_share",
                    [](const Args& a) { return create_command(a, {false, false}); });
  ok &= t.add_async("create_passwordless_secret_share",
                    [](const Args& a) { return create_command(a, {true, false}); });
  ok &= t.add_async("open_share", [](const Args& a) -> awaitable<CommandResult> {
    auto id = a.text("shareId");
    if (!id) co_return fail_text(id.error());
    auto password = a.text("password");
    if (!password) co_return fail_text(password.error());
    auto job = [id = std::move(*id), password = std::move(*password)]() mutable {
      auto out = open_share(id, password, share_service_options(), kept_shares());
      // The id is wiped along with the password because it may be a whole link, which can carry
      // the access code after its '#'.
      core::secure_zero(password.data(), password.size());
      core::secure_zero(id.data(), id.size());
      return out;
    };
    co_return co_await on_pool(std::move(job));
  });
  ok &= t.add_async("preview_share", [](const Args& a) -> awaitable<CommandResult> {
    auto id = a.text("shareId");
    if (!id) co_return fail_text(id.error());
    // Uses the same kept shares as open_share, so previewing a share and then opening it costs one
    // fetch.
    auto job = [id = std::move(*id)] { return preview_share(id, share_service_options(), kept_shares()); };
    co_return co_await on_pool(std::move(job));
  });
  ok &= t.add_sync("import_shared_page", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(title, a.text("title"));
    SORVEL_TRY_ARG(tags, a.texts("tags"));
    SORVEL_TRY_ARG(folder, a.text("folder"));
    SORVEL_TRY_ARG(content, a.text("content"));
    SORVEL_TRY_ARG(st, import_states(a));
    return page_answer(import_shared_page(*st->vault, *st->search, *st->git, *title, *tags, *folder, *content));
  });
  ok &= t.add_sync("import_shared_secret", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(label, a.text("label"));
    SORVEL_TRY_ARG(raw_fields, a.value("fields"));
    auto fields = read_fields(*raw_fields);
    // read_fields does not know which argument it was given, so the name is added to its error
    // here.
    if (!fields) return fail_text(a.wrap("fields", fields.error()));
    SORVEL_TRY_ARG(folder, a.text("folder"));
    SORVEL_TRY_ARG(st, import_states(a));
    return page_answer(import_shared_secret(*st->vault, *st->search, *st->git, *label, *fields, *folder));
  });
  ok &= t.add_async("register_email", [](const Args& a) { return email_command(a, false); });
  ok &= t.add_async("verify_email", [](const Args& a) { return email_command(a, true); });
  ok &= t.add_sync("get_email_state", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    auto root = (*vault)->vault_path();
    if (!root) return fail_text("vault is locked");
    ShareIdentity id = read_share_identity(*root);
    // The answer is a pair by position, the address or null and then whether it is verified:
    // [null,false] before any registration.
    json out = json::array();
    out.push_back(id.email ? json(*id.email) : json(nullptr));
    out.push_back(id.email_verified);
    return out;
  });
  // The service has no listing of incoming shares, so nothing is asked of it: the check reports
  // none, and the update that the update endpoint offers.
  ok &= t.add_async("check_server", [](const Args&) -> awaitable<CommandResult> {
    auto job = [] {
      const ShareServiceOptions o = share_service_options();
      shell::UpdateFetchOptions fetch;
      fetch.allow_loopback_http = o.allow_loopback_http;
      return shell::check_for_update(shell::UpdaterSettings{o.update_endpoint, {}}, o.current_version, fetch);
    };
    auto r = co_await run_blocking(std::move(job));
    // Three outcomes are nested here: the pool's failure and the failed check both answer with
    // text, while an empty optional is a success that means no update is offered.
    if (!r) co_return fail_text(r.error());
    if (!*r) co_return fail_text(r->error());
    // An ordered object keeps the order of insertion. Plain nlohmann::json sorts its keys and
    // would put "notes" before "version".
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["shares"] = nlohmann::ordered_json::array();
    if (const auto& m = **r) {
      nlohmann::ordered_json update = nlohmann::ordered_json::object();
      update["version"] = m->version;
      update["notes"] = m->notes;
      out["update"] = std::move(update);
    } else {
      out["update"] = nullptr;
    }
    co_return raw_json(core::dump_compact(out));
  });
  return ok;
}

}  // namespace sorvel::commands
