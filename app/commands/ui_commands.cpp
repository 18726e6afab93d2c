/*
 * Fills one command table by letting each subsystem's registrar add its commands, and folds their
 * results into a single flag. Since `ok &=` evaluates its right side even after a failure, a
 * refused name does not stop the later registrars, and a false answer can come with a partly
 * filled table.
 */
#include "app/commands/ui_commands.h"

#include "app/commands/api/api_commands.h"
#include "app/commands/biometric.h"
#include "app/commands/git_commands.h"
#include "app/commands/import/import_commands.h"
#include "app/commands/internal_commands.h"
#include "app/commands/pages.h"
#include "app/commands/passkey_commands.h"
#include "app/commands/search_commands.h"
#include "app/commands/utilities/utilities.h"
#include "app/commands/share_commands.h"
#include "app/commands/ssh_agent_commands.h"
#include "app/commands/sync_commands.h"

namespace sorvel::commands {

bool register_ui_commands(CommandTable& table, CryptoCommandEnv env) {
  // Taken out before `env` is moved into the crypto registrar; the sync commands, the last to need
  // it, receive it by move.
  auto credentials = env.credentials;
  bool ok = register_crypto_commands(table, std::move(env));
  ok &= register_biometric_commands(table, credentials);
  ok &= register_pages_commands(table);
  ok &= register_git_commands(table);
  ok &= register_search_commands(table);
  ok &= register_internal_commands(table);
  ok &= register_api_commands(table);
  ok &= register_utility_commands(table);
  ok &= register_import_commands(table);
  ok &= register_sync_commands(table, std::move(credentials));
  ok &= register_share_commands(table);
  ok &= register_ssh_agent_commands(table);
  ok &= register_passkey_commands(table);
  return ok;
}

}  // namespace sorvel::commands
