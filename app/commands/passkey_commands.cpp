#include "app/commands/passkey_commands.h"

#include <fmt/core.h>

#include "app/commands/command_util.h"
#include "app/commands/page_commands.h"
#include "app/pages/passkeys/authenticator.h"
#include "app/pages/tree_watch.h"
#include "app/vault/vault_state.h"
#include "core/util/json.h"

namespace sorvel::commands {

using nlohmann::json;

bool register_passkey_commands(CommandTable& t) {
  bool ok = t.add_sync("list_passkeys", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    auto open = open_vault(**vault);
    if (!open) return fail_text("vault not open");
    const auto watch = (*vault)->tree_watch();
    auto all = passkeys::list_all_passkeys(open->root, open->key.span(),
                                           {(*vault)->passkey_index.get(), watch.get()});
    if (!all) return fail_text(all.error().message());
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const passkeys::StoredPasskey& p : *all) out.push_back(passkeys::passkey_summary_json(p));
    return raw_json(core::dump_compact(out));
  });
  ok &= t.add_sync("delete_passkey", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(page_path, a.text("pagePath"));
    SORVEL_TRY_ARG(credential_id, a.text("credentialId"));
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    auto open = open_vault(**vault);
    if (!open) return fail_text("vault not open");
    auto saved = passkeys::delete_passkey(open->root, open->key.span(), *page_path, *credential_id);
    if (!saved) return fail_text(saved.error().message());
    // The index must lose the deleted label, and the change goes into the batched commit.
    const VaultServices services = vault_services_of(a);
    index_stored_page(**vault, services, saved->page);
    record_change(services, fmt::format("passkey {}", saved->rp_id));
    return json(nullptr);
  });
  return ok;
}

}  // namespace sorvel::commands
