// The vault's opening commands through the dispatcher, as the interface calls them, with the
// desktop's application handle: what they start beside the vault.

#include "app/commands/crypto.h"

#include <gtest/gtest.h>

#include "app/commands/api/api_commands.h"
#include "app/commands/test_call.h"
#include "app/local_api/desktop_services.h"
#include "app/local_api/server.h"
#include "app/managed_states.h"
#include "app/net/http_client.h"
#include "app/pages/test_vault.h"
#include "app/vault/vault_state.h"
#include "core/util/file.h"
#include "core/vault/settings_file.h"
#include "tests/free_port.h"
#include "tests/wait.h"

namespace sorvel::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct OpeningEnv {
  explicit OpeningEnv(const fs::path& config_dir) {
    CryptoCommandEnv env;
    env.config_dir = config_dir;
    env.credentials = std::make_shared<MemoryCredentialStore>();
    EXPECT_TRUE(register_crypto_commands(table, env));
    EXPECT_TRUE(register_api_commands(table));
    EXPECT_TRUE(register_managed_states(*states));
    host = std::make_shared<DesktopHost>(states, rt);
    host->set_credentials(std::make_shared<MemoryCredentialStore>());
    states->manage(host, "DesktopHost");
  }
  // Runs before the members are destroyed, also when a failed ASSERT leaves the test early. The
  // server is stopped first and waited for until its state no longer reports running; then the
  // vault's threads are stopped.
  ~OpeningEnv() {
    auto api = states->get<LocalApiState>();
    stop_server(*api);
    sorvel::testing::wait_until([&] { return !api->is_running(); });
    states->get<VaultState>()->threads.stop_all();
  }
  json ok(const std::string& name, json payload) {
    return sorvel::testing::call_ok(table, rt, name, std::move(payload), states);
  }
  // Declared first and so destroyed last: the host is built on this runtime and the calls run on
  // it, so it has to outlive the table, the registry and the host.
  AsyncRuntime rt{2};
  CommandTable table;
  std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
  std::shared_ptr<DesktopHost> host;
};

// After "Forgot password?" the vault runs what an unlock starts: here the local API the settings
// keep on, which answers for the open vault, and the vault is the one remembered.
TEST(CryptoCommands, TheRecoveryStartsTheLocalApiAsTheSettingsSay) {
  sorvel::testing::TempVault home;
  const fs::path vault = home.root() / "Vault";
  const fs::path config_dir = home.root() / "config";
  // Built after the temporary vault, so its destructor stops the server and the threads while that
  // object still exists.
  OpeningEnv e(config_dir);
  json created = e.ok("create_vault", {{"password", "correct horse battery"}, {"vaultDir", vault.string()}});
  const std::string recovery_key = created["recovery_key"].get<std::string>();
  auto api = e.states->get<LocalApiState>();
  EXPECT_FALSE(api->is_running());  // the new vault's settings leave it off
  const std::uint16_t port = sorvel::testing::free_port();
  // Changes the settings with the core function instead of a command, while the vault is open. The
  // recovery further down is what has to act on these values.
  ASSERT_TRUE(core::update_config(vault, [&](core::VaultConfig& c) {
    c.local_api_enabled = true;
    c.local_api_port = port;
  }));
  // The client is made before the lock and its token is used after the recovery, so the final
  // request also shows that a client outlives the change of password.
  const std::string token = e.ok("create_api_client", {{"name", "Agent"}, {"scope", "notes"}, {"namespaces", json::array()}})["token"];
  e.ok("key_lock_vault", json::object());

  e.ok("recover_with_key", {{"recoveryKey", recovery_key}, {"newPassword", "another long password"}, {"vaultDir", vault.string()}});
  // The server may come up after the command has answered, so its state is polled; without a
  // running server the request below would prove nothing.
  ASSERT_TRUE(sorvel::testing::wait_until([&] { return api->is_running(); })) << "the recovery left the local API off";
  net::HttpOptions options;
  options.allowed = net::AllowedAddresses::LoopbackOnly;
  options.total_timeout = std::chrono::seconds(30);
  auto status = net::http_request(
      {"GET", "http://127.0.0.1:" + std::to_string(port) + "/api/status", {{"Authorization", "Bearer " + token}}, {}},
      options);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->status, 200) << status->body;
  // The default of false makes an answer without the field fail as well.
  EXPECT_EQ(json::parse(status->body).value("vault_unlocked", false), true) << status->body;
  // A file that cannot be read becomes an empty text and fails; the path must be the whole
  // content, with no line break after it.
  EXPECT_EQ(core::read_whole_file(config_dir / "last-vault.txt").value_or(""), vault.string());
}

}  // namespace
}  // namespace sorvel::commands
