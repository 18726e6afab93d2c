/*
 * Runs the lookup of vault, port and token against a temporary home directory, scoped environment
 * variables and an in-memory credential store. Most tests build the same fixture and then change
 * one source at a time, so each expectation shows which source wins. The steps within a test build
 * on one another and cannot be reordered freely.
 */
#include "app/client/api_connection.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/cli/cli_test_env.h"
#include "app/local_api/clients.h"
#include "app/vault/credential_store.h"
#include "core/vault/settings_file.h"

namespace sorvel::cli {
namespace {
namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

TEST(ApiConnection, PortText) {
  EXPECT_EQ(parse_api_port("+8080"), 8080);
  EXPECT_EQ(parse_api_port("08080"), 8080);
  EXPECT_EQ(parse_api_port("65535"), 65535);
  // Blanks are not trimmed, "65536" is one past the range, and "000" is zero despite its length.
  for (std::string_view bad : {" 8080", "8080 ", "-1", "65536", "", "+", "8o", "0", "000"})
    EXPECT_FALSE(parse_api_port(bad)) << bad;
  EXPECT_EQ(api_port_setting(nullptr), std::nullopt);
  EXPECT_EQ(api_port_setting("+8080"), 8080);
  EXPECT_EQ(api_port_setting("99999").error(), "SORVEL_API_PORT '99999' is not a port (1-65535)");
  // The value is shown as it was set, without driving the terminal.
  EXPECT_EQ(api_port_setting("\xff\x1b").error(), "SORVEL_API_PORT '\\xff\\x1b' is not a port (1-65535)");
}

// Clears the token and port variables as well as XDG_CONFIG_HOME, so that values from the
// developer's own session cannot decide a result.
struct Machine {
  TempDir dir;
  ScopedEnv env;
  MemoryCredentialStore store;
  fs::path vault;
  Machine() {
    env.set("HOME", (dir.path / "home").string());
    env.unset("XDG_CONFIG_HOME");
    env.unset("SORVEL_API_TOKEN");
    env.unset("SORVEL_API_PORT");
    vault = dir.path / "vault";
    // The blanks around the path check that find_vault_dir trims the value before use.
    env.set("SORVEL_VAULT_DIR", "  " + vault.string() + " ");
    fs::create_directories(vault / ".zuzovidodod");
    fs::create_directories(dir.path / "home");
  }
  // Passing no id stands for a vault that the application has not opened yet.
  void set_config(std::optional<std::string> id, std::uint16_t port = 9315) {
    core::VaultConfig c;
    c.vault_id = std::move(id);
    c.local_api_port = port;
    ASSERT_TRUE(core::write_config(vault, c));
  }
};

TEST(ApiConnection, VaultDirectorySources) {
  Machine m;
  EXPECT_EQ(*find_vault_dir(), m.vault);
  // Blanks alone must act like an unset variable; with no last vault recorded, the default under
  // the home directory is what remains.
  m.env.set("SORVEL_VAULT_DIR", "   ");
  EXPECT_EQ(*find_vault_dir(), m.dir.path / "home" / "Sorvel");
  fs::path config = m.dir.path / "home" / ".config" / "net.sorvel.vault";
  fs::create_directories(config);
  std::ofstream(config / "last-vault.txt") << m.vault.string() << "\n";
  EXPECT_EQ(*find_vault_dir(), m.dir.path / "home" / "Sorvel");  // no settings file there yet
  m.set_config("v");
  // The same record of the last vault counts now that set_config has written the vault's settings.
  EXPECT_EQ(*find_vault_dir(), m.vault);
}

TEST(ApiConnection, TokenFromTheEnvironmentReadsNothing) {
  Machine m;
  m.env.set("SORVEL_VAULT_DIR", (m.dir.path / "nowhere").string());
  // The token is set but empty, which still has to settle the lookup; hence the empty token
  // expected below.
  m.env.set("SORVEL_API_TOKEN", "");
  // Any use of the store would now fail, and the vault directory does not exist, so success shows
  // that neither was needed.
  m.store.fail_with = "must not be asked";
  auto c = load_api_connection(&m.store);
  ASSERT_TRUE(c) << c.error();
  EXPECT_TRUE(c->token.empty());
  EXPECT_EQ(c->port, 9315);
  m.env.set("SORVEL_API_PORT", "+8080");
  EXPECT_EQ(load_api_connection(&m.store)->port, 8080);
  // A port typed wrong: the token goes nowhere.
  m.env.set("SORVEL_API_PORT", "-1");
  EXPECT_EQ(load_api_connection(&m.store).error(), "SORVEL_API_PORT '-1' is not a port (1-65535)");
  // The direct lookup gives no connection for the bad port, while load_api_connection above turns
  // the same value into a message.
  EXPECT_FALSE(api_connection_from_environment());
}

TEST(ApiConnection, FirstRunRegistersThenReuses) {
  Machine m;
  // Without a vault id there is no name to keep a token under, so loading stops before the store
  // or the registry is used.
  m.set_config(std::nullopt);
  EXPECT_EQ(load_api_connection(&m.store).error(),
            "This vault has not been opened in the app yet; unlock it once first.");
  m.set_config("vault-1", 9400);
  auto first = load_api_connection(&m.store);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->token.view().starts_with("srvs_"));
  // The vault's own port, since no valid SORVEL_API_PORT says otherwise.
  EXPECT_EQ(first->port, 9400);
  auto registry = load_client_registry(m.vault);
  ASSERT_EQ(registry->clients.size(), 1u);
  EXPECT_TRUE(registry->clients[0].name.starts_with("CLI"));
  EXPECT_EQ(registry->clients[0].scope, ClientScope::Secrets);
  // The entry's name carries the slot and the vault id, which keeps the tokens of different vaults
  // apart.
  auto kept = m.store.get_password("api-token.cli.vault-1");
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->view(), first->token.view());

  auto second = load_api_connection(&m.store);
  EXPECT_EQ(second->token.view(), first->token.view());
  // Still one client: the second call took the stored token and did not register again.
  EXPECT_EQ(load_client_registry(m.vault)->clients.size(), 1u);
  m.env.set("SORVEL_API_PORT", "9500");
  // Just the port changes here; the token still comes from the store.
  EXPECT_EQ(load_api_connection(&m.store)->port, 9500);

  // A store that cannot be read must give an error. Treating it as empty would register a new
  // client on each such run.
  m.store.fail_with = "no bus";
  EXPECT_EQ(load_api_connection(&m.store).error(),
            "Cannot reach the OS keychain (no bus). Set SORVEL_API_TOKEN to a token from `sorvel tokens "
            "create NAME` or Settings › Integrations.");
}

}  // namespace
}  // namespace sorvel::cli
