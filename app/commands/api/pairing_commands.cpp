// begin_extension_pairing, extension_pairing_status and cancel_extension_pairing.

#include "app/commands/api/api_commands.h"
#include "app/commands/command_util.h"
#include "app/local_api/pairing.h"
#include "app/vault/vault_state.h"

namespace sorvel::commands {

// The registrations are joined with &=, which does not short-circuit: a name that is already taken
// makes the result false, but the remaining commands are still added.
bool register_api_pairing_commands(CommandTable& t) {
  bool ok = t.add_sync("begin_extension_pairing", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(scope_text, a.text("scope"));
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    SORVEL_TRY_ARG(pairing, a.state<PairingState>("pairing"));
    if (!(*vault)->vault_path()) return fail_text("Vault not open");
    // The word is parsed before open() is called, so an unknown scope leaves the pairing state as
    // it was.
    auto scope = parse_scope_word(*scope_text);
    if (!scope) return fail_text(unknown_scope_message(*scope_text));
    (*pairing)->open(*scope);
    return nlohmann::json(nullptr);
  });
  ok &= t.add_sync("extension_pairing_status", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(pairing, a.state<PairingState>("pairing"));
    // Taken once, so that both members of the answer come from the same snapshot.
    PairingState::Status s = (*pairing)->status();
    // Written by hand as JSON text: armed with 42 seconds left gives
    // {"armed":true,"secondsLeft":42}.
    return raw_json(R"({"armed":)" + std::string(s.armed ? "true" : "false") +
                    R"(,"secondsLeft":)" + std::to_string(s.seconds_left) + "}");
  });
  ok &= t.add_sync("cancel_extension_pairing", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(pairing, a.state<PairingState>("pairing"));
    (*pairing)->cancel();
    return nlohmann::json(nullptr);
  });
  return ok;
}

}  // namespace sorvel::commands
