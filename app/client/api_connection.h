#pragma once
// Where the command line finds its vault and how it reaches the local API: the port on
// 127.0.0.1 and the bearer token, kept per vault in the OS credential store and made on first
// use by registering this command line as a Secrets client of the vault.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/client/api_client.h"

namespace sorvel {
class CredentialStore;
}

namespace sorvel::cli {

// The home directory, then SORVEL_VAULT_DIR (trimmed), the vault the desktop application opened
// last, else ~/Sorvel. "Cannot find vault: no home dir" when there is no home directory.
std::expected<std::filesystem::path, std::string> find_vault_dir();

// The value of an environment variable when it is set and valid UTF-8.
std::optional<std::string_view> utf8_environment_value(const char* name);

// A port text as SORVEL_API_PORT may hold it: digits with one optional leading "+", 1 to 65535.
std::optional<std::uint16_t> parse_api_port(std::string_view text);
// A value of SORVEL_API_PORT (null when unset): nothing when unset, else its port, or for a value
// that is no port "SORVEL_API_PORT '{}' is not a port (1-65535)" (a usage error of the callers).
std::expected<std::optional<std::uint16_t>, std::string> api_port_setting(const char* value);
// The same of this process's SORVEL_API_PORT.
std::expected<std::optional<std::uint16_t>, std::string> api_port_from_environment();

// The connection SORVEL_API_TOKEN gives, with SORVEL_API_PORT when set, else 9315; none without
// the token or with an unusable port. Reads nothing else: the command line answers from it
// without the vault's files or the credential store.
std::optional<ApiConnection> api_connection_from_environment();

// SORVEL_API_TOKEN when set (nothing else is read), else the token kept for the found vault,
// else a new registration. The port is SORVEL_API_PORT when set (its message when it is no
// port), else the found vault's `local_api_port`, else (with SORVEL_API_TOKEN set) 9315.
// `store` is the credential store to use; none opens the Secret Service. The one-time
// registration notice goes to standard error.
std::expected<ApiConnection, std::string> load_api_connection(CredentialStore* store = nullptr);

}  // namespace sorvel::cli
