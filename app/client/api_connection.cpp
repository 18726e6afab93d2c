/*
 * Settles which vault, port and token the command line uses, trying sources in a fixed order and
 * stopping at the first that answers. The environment comes first and can settle everything
 * without touching a vault; otherwise the vault's settings supply its id and port, and the id
 * selects the token in the credential store. When the store holds none, a client is registered in
 * the vault and its token is stored before the connection is returned.
 */
#include "app/client/api_connection.h"

#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

#include "app/local_api/api_token_slots.h"
#include "app/local_api/clients.h"
#include "app/vault/credential_store.h"
#include "app/vault/last_vault.h"
#include "app/xdg/xdg_dirs.h"
#include "core/pages/text.h"
#include "core/vault/settings_file.h"

namespace sorvel::cli {
namespace fs = std::filesystem;

namespace {

void print_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::expected<fs::path, std::string> find_vault_dir() {
  // The home directory is required even when SORVEL_VAULT_DIR is set, so a missing one fails the
  // search at once.
  auto home = desktop::home_dir();
  if (!home) return std::unexpected(std::string("Cannot find vault: no home dir"));
  if (auto v = utf8_environment_value("SORVEL_VAULT_DIR")) {
    std::string_view trimmed = core::trim_unicode(*v);
    // A value of blanks alone counts as unset and the search goes on.
    if (!trimmed.empty()) return fs::path(std::string(trimmed));
  }
  if (auto config = desktop::app_config_dir(kCredentialService)) {
    std::error_code ec;
    if (fs::is_directory(config->parent_path(), ec)) {
      if (auto last = desktop::find_last_vault(*config)) return *last;
    }
  }
  return *home / "Sorvel";
}

std::expected<ApiConnection, std::string> load_api_connection(CredentialStore* store) {
  // The port is checked before the token because api_connection_from_environment gives nothing for
  // a bad port too. Without this step such a port would look like a missing token, and the stored
  // one would be used.
  auto env_port = api_port_from_environment();
  if (!env_port) return std::unexpected(env_port.error());
  if (auto from_environment = api_connection_from_environment()) return std::move(*from_environment);

  auto vault = find_vault_dir();
  if (!vault) return std::unexpected(vault.error());
  core::VaultConfig config = core::read_config(*vault);
  if (!config.vault_id || config.vault_id->empty())
    return std::unexpected(
        std::string("This vault has not been opened in the app yet; unlock it once first."));
  const std::string& vault_id = *config.vault_id;
  // The variable beats the vault's setting: with 9400 in the settings and SORVEL_API_PORT=9500 the
  // result is 9500.
  std::uint16_t port = env_port->value_or(config.local_api_port);

  // Declared outside the if so that a store made here lives until the function returns; `store`
  // merely points into it.
  std::unique_ptr<CredentialStore> own;
  if (store == nullptr) {
    own = make_secret_service_store();
    store = own.get();
  }
  // Three outcomes are told apart: an error means the store could not be read, an empty value
  // means no token is kept yet, and just the latter leads on to registration.
  auto stored = read_api_token(*store, vault_id, ApiTokenSlot::Cli);
  if (!stored)
    return std::unexpected("Cannot reach the OS keychain (" + stored.error() +
                           "). Set SORVEL_API_TOKEN to a token from `sorvel tokens create NAME` or "
                           "Settings › Integrations.");
  if (*stored) return ApiConnection{std::move(**stored), port};

  auto registered =
      register_client(*vault, name_with_hostname("CLI"), ClientScope::Secrets, {}, std::nullopt);
  if (!registered)
    return std::unexpected("Cannot register this CLI as an API client: " + registered.error());
  // Storing comes before returning, so the next run finds this token instead of registering
  // another client.
  if (auto kept = store_api_token(*store, vault_id, ApiTokenSlot::Cli, registered->token.view());
      !kept)
    return std::unexpected("Registered the CLI but could not keep its token in the keychain: " +
                           kept.error());
  print_stderr("Registered this CLI as API client \"" + registered->client.name +
               "\" (revocable in Settings).\n");
  return ApiConnection{std::move(registered->token), port};
}

}  // namespace sorvel::cli
