#pragma once
// The setup step the window shell runs once before its event loop: the updater and logging
// facilities, the tray with its menu, the start-up line, and the vault whose settings decide
// what starts on its own (app/vault/last_vault.h).

#include <expected>
#include <string>

#include "app/vault/last_vault.h"

namespace sorvel::shell {
class Shell;
}

namespace sorvel::desktop {

std::expected<void, std::string> run_setup(shell::Shell& shell);

}  // namespace sorvel::desktop
