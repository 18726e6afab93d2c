#pragma once
// `sorvel serve`: the local API without the desktop application. `init-key` seals the vault's
// master key under a passphrase of its own (SORVEL_SERVE_PASSPHRASE); `run` opens the vault
// with that key file, decides every request by the policy file and serves on one thread until
// SIGINT or SIGTERM, then commits what the git batch still holds. One run at a time serves a
// vault, and not beside a desktop that has it unlocked (app/vault/open_lock.h).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/serve/policy.h"
#include "app/serve/serve_command.h"
#include "core/util/secret.h"

namespace sorvel::serve {

std::expected<void, std::string> run_serve_command(const cli::ServeCommand& command);

std::expected<void, std::string> serve_vault(const std::filesystem::path& vault, const std::filesystem::path& key_file,
                                             const std::filesystem::path& policy, std::uint16_t port, bool ssh_agent);
std::expected<void, std::string> init_serve_key(const std::filesystem::path& vault, const std::filesystem::path& out);
// The variable's value, taken out of the environment; blank values are refused.
std::expected<core::SecretString, std::string> read_serve_passphrase();

}  // namespace sorvel::serve
