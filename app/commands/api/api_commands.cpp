/*
 * Registers the groups in turn; `&=` does not short-circuit, so a taken name doesn't skip later
 * groups.
 */
#include "app/commands/api/api_commands.h"

namespace sorvel::commands {

bool register_api_commands(CommandTable& table) {
  bool ok = register_api_server_commands(table);
  ok &= register_api_client_commands(table);
  ok &= register_api_pairing_commands(table);
  ok &= register_memory_overview_command(table);
  return ok;
}

}  // namespace sorvel::commands
