#pragma once
// The registry of local API clients: `.zuzovidodod/clients.json`, one `ClientToken` per client
// with the SHA-256 and a short hint of its token (never the token), changed only under an
// exclusive flock of `.zuzovidodod/clients.lock` by this process and the command-line client
// alike. Readers take no lock: the file is always replaced whole.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/token/token.h"
#include "core/util/clock.h"
#include "core/util/file.h"
#include "core/util/secret.h"
#include "core/util/time.h"

namespace sorvel {

struct ClientToken {
  std::string id;    // UUID v4, lower-case
  std::string name;  // trimmed, 1 to 80 characters
  ClientScope scope = ClientScope::Notes;
  std::string token_hash;  // 64 lowercase hex digits
  std::string hint;
  core::UtcTime created_at;
  std::vector<std::string> namespaces;  // empty: every agent-memory namespace
  std::optional<std::string> kind;      // "extension", "shared" or none

  friend bool operator==(const ClientToken&, const ClientToken&) = default;
};

struct ClientRegistry {
  std::uint32_t version = 0;  // 0 for a registry made because the file did not exist
  std::vector<ClientToken> clients;
};

// Keys id, name, scope, token_hash, hint, created_at, namespaces and kind (left out when none).
nlohmann::ordered_json client_json(const ClientToken& client);

std::filesystem::path clients_path(const std::filesystem::path& vault_root);
std::filesystem::path clients_lock_path(const std::filesystem::path& vault_root);

// A missing file is an empty registry (version 0); a read or parse failure is its message.
std::expected<ClientRegistry, std::string> load_client_registry(
    const std::filesystem::path& vault_root);
// Pretty JSON (two spaces, no final newline) through atomic_write; callers hold the lock.
// "I/O error: {}" on failure.
std::expected<void, std::string> save_client_registry(const std::filesystem::path& vault_root,
                                                      const ClientRegistry& registry);

// The exclusive registry lock, held while it lives; blocks until granted.
class ClientRegistryLock {
 public:
  static std::expected<ClientRegistryLock, std::string> acquire(
      const std::filesystem::path& vault_root);
  ClientRegistryLock(ClientRegistryLock&&) = default;
  ~ClientRegistryLock();

 private:
  explicit ClientRegistryLock(core::UniqueFd fd) : fd_(std::move(fd)) {}
  core::UniqueFd fd_;
};

// A fresh id, the token's hash and hint, and now as `created_at`.
ClientToken new_client_token(std::string name, ClientScope scope, std::string_view token,
                             std::vector<std::string> namespaces, std::optional<std::string> kind,
                             const core::Clock* clock = nullptr);

// The name, " on " and the machine's node name; the name alone when that is empty or not UTF-8.
std::string name_with_hostname(std::string_view name);

struct RegisteredClient {
  core::SecretString token;  // shown once, by the caller
  ClientToken client;
};

// Checks the name and namespaces, then appends a new client with a new token under the lock.
std::expected<RegisteredClient, std::string> register_client(
    const std::filesystem::path& vault_root, std::string_view name, ClientScope scope,
    const std::vector<std::string>& namespaces, std::optional<std::string> kind);

// Removes every client of that id (the file is rewritten either way), then the client's
// standing approvals. True when a client was removed.
std::expected<bool, std::string> revoke_client(const std::filesystem::path& vault_root,
                                               std::string_view id);

// The last client, in list order, whose token_hash is the token's; every stored hash of the
// right length is compared in full, so the time taken tells nothing of where they differ.
std::optional<ClientToken> find_client_by_token(const std::vector<ClientToken>& clients,
                                                std::string_view token);

}  // namespace sorvel
