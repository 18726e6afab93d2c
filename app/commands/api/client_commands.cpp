// The clients of the local API, their access log and standing approvals, and the answer to an
// approval request.

#include <algorithm>

#include "app/commands/api/api_commands.h"
#include "app/commands/command_util.h"
#include "app/local_api/access_log.h"
#include "app/local_api/approval.h"
#include "app/local_api/clients.h"
#include "app/vault/vault_state.h"

namespace sorvel::commands {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Upper bound for one read_access_log answer, whatever limit the caller sends: 5000 becomes 1000,
// while 3 stays 3.
constexpr std::uint64_t kMaxLogEntries = 1000;

}  // namespace

// Each handler fetches its arguments and states before it asks for the vault path, so a malformed
// payload is reported ahead of "Vault not open". Registration goes on after a name that is already
// taken; the result then is false.
bool register_api_client_commands(CommandTable& t) {
  bool ok = t.add_sync("list_api_clients", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    auto root = (*vault)->vault_path();
    if (!root) return fail_text("Vault not open");
    auto reg = load_client_registry(*root);
    if (!reg) return fail_text("Could not read API clients: " + reg.error());
    ordered_json list = ordered_json::array();
    for (const auto& c : reg->clients) list.push_back(client_json(c));
    return raw_json(core::dump_compact(list));
  });
  ok &= t.add_sync("create_api_client", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(name, a.text("name"));
    SORVEL_TRY_ARG(scope_text, a.text("scope"));
    SORVEL_TRY_ARG(namespaces, a.texts("namespaces"));
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    auto root = (*vault)->vault_path();
    if (!root) return fail_text("Vault not open");
    // Checked after the vault, so a closed vault is reported even when the scope word is wrong
    // too.
    auto scope = parse_scope_word(*scope_text);
    if (!scope) return fail_text(unknown_scope_message(*scope_text));
    auto reg = register_client(*root, *name, *scope, *namespaces, std::nullopt);
    if (!reg) return fail_text("Could not create API client: " + reg.error());
    ordered_json o;
    o["token"] = std::string(reg->token.view());
    o["client"] = client_json(reg->client);
    // The text must be produced before the wipe below, or the answer would carry a zeroed token.
    std::string text = core::dump_compact(o);
    // get_ref reaches the string held inside `o`, not a copy of it, so the wipe overwrites the
    // JSON object's own buffer. `text` keeps the token, because the caller needs it.
    std::string& copy = o["token"].get_ref<std::string&>();
    core::secure_zero(copy.data(), copy.size());
    return raw_json(std::move(text));
  });
  ok &= t.add_sync("revoke_api_client", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(id, a.text("id"));
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    auto root = (*vault)->vault_path();
    if (!root) return fail_text("Vault not open");
    auto removed = revoke_client(*root, *id);
    if (!removed) return fail_text("Could not revoke API client: " + removed.error());
    // False means that no client had this id; failing to read or save the registry is the error
    // above.
    return json(*removed);
  });
  ok &= t.add_sync("read_access_log", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(limit, a.u64("limit"));
    SORVEL_TRY_ARG(client, a.opt_text("clientId"));
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    auto root = (*vault)->vault_path();
    if (!root) return fail_text("Vault not open");
    auto entries = read_access_log_entries(*root, std::min(*limit, kMaxLogEntries), *client);
    if (!entries) return fail_text("Could not read the access log: " + entries.error());
    std::string text = "[";
    // The entries serialize themselves, so the array is joined by hand. `text` has length 1 while
    // it holds just the bracket, so the first entry gets no comma: "[A", then "[A,B".
    for (const auto& e : *entries) text += (text.size() > 1 ? "," : "") + e.serialize();
    return raw_json(text + "]");
  });
  ok &= t.add_sync("list_approval_grants", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    auto root = (*vault)->vault_path();
    if (!root) return fail_text("Vault not open");
    return raw_json(grants_json_text(load_grants(*root)));
  });
  ok &= t.add_sync("revoke_approval_grant", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(client, a.text("clientId"));
    SORVEL_TRY_ARG(target, a.text("target"));
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    auto root = (*vault)->vault_path();
    if (!root) return fail_text("Vault not open");
    // Declared outside the callback and captured by reference, since the answer needs it after
    // update_grants has returned.
    bool removed = false;
    auto saved = update_grants(*root, [&](std::vector<Grant>& g) {
      // Both fields must match, so a client's approvals for other targets stay, as do other
      // clients' approvals for this target.
      removed = std::erase_if(g, [&](const Grant& x) {
                  return x.client_id == *client && x.target == *target;
                }) > 0;
      // Tells update_grants whether the list changed; with no match there is nothing new to store.
      return removed;
    });
    if (!saved) return fail_text("Could not revoke the standing approval: " + saved.error());
    return json(removed);
  });
  ok &= t.add_sync("approve_secret_access", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(id, a.text("requestId"));
    SORVEL_TRY_ARG(approved, a.boolean("approved"));
    SORVEL_TRY_ARG(remember, a.text("remember"));
    // Two states are needed here, so the approval manager takes the name "state" and the vault is
    // asked for as "vault", unlike in the other handlers.
    SORVEL_TRY_ARG(manager, a.state<ApprovalManager>("state"));
    SORVEL_TRY_ARG(vault, a.state<VaultState>("vault"));
    auto r = approve_secret_access(**manager, **vault, *id, *approved, *remember);
    if (!r) return fail_text(r.error());
    return json(nullptr);
  });
  return ok;
}

}  // namespace sorvel::commands
