#pragma once
// The vault life-cycle commands of the interface: unlocking, locking, creating, the folder
// checks, password and recovery key, settings and the secret-block seal.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/dispatch.h"
#include "app/vault/credential_store.h"

namespace sorvel::commands {

// The window shell's print dialog for the window of that label, registered as a managed state
// by the shell; its error is the shell's own text.
struct PrintService {
  std::function<std::expected<void, std::string>(std::string_view window_label)> print;
};

struct CryptoCommandEnv {
  std::optional<std::filesystem::path> config_dir;  // where last-vault.txt goes
  std::shared_ptr<CredentialStore> credentials;     // none: the Secret Service, when first needed
};

// False when a name is already taken.
bool register_crypto_commands(CommandTable& table, CryptoCommandEnv env = {});

}  // namespace sorvel::commands
