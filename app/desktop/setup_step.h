#pragma once
// The setup step the window shell runs once before its event loop: the updater and logging
// facilities, the tray with its menu, the start-up line, and the vault whose settings decide
// what starts on its own (app/vault/last_vault.h).

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "app/vault/last_vault.h"

namespace sorvel {
class DesktopHost;
}
namespace sorvel::shell {
class Shell;
}

namespace sorvel::desktop {

std::expected<void, std::string> run_setup(shell::Shell& shell);

// Starts the local API on `port` at launch, without waiting for it, and says so in the log; a
// failure is logged when it happens.
void auto_start_local_api(const std::shared_ptr<DesktopHost>& host, std::uint16_t port);

}  // namespace sorvel::desktop
