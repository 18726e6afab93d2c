// The client registry with real peers: flock(1) holding `clients.lock` as the command-line
// client would, and the move of legacy tokens against gnome-keyring on a private D-Bus session.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "app/local_api/clients.h"
#include "app/local_api/legacy_tokens.h"
#include "app/pages/test_vault.h"
#include "app/vault/credential_store.h"
#include "core/vault/settings_file.h"
#include "tests/keyring_session.h"
#include "tests/peer.h"
#include "tests/peer_util.h"

namespace fs = std::filesystem;

namespace sorvel::testing {
namespace {

constexpr const char* kInnerEnv = "SORVEL_REGISTRY_PEER_INNER";

// Another process holds the registry lock and writes its own client meanwhile; our
// registration waits for it and keeps what it wrote.
TEST(ClientRegistryPeer, ARegistrationWaitsForTheLockOfAnotherProcess) {
  SORVEL_REQUIRE_PEER(have_program("flock"), "flock");
  TempVault v;
  auto first = register_client(v.root(), "Desktop", ClientScope::Notes, {}, std::nullopt);
  ASSERT_TRUE(first);
  const fs::path dir = v.root() / ".zuzovidodod";
  const fs::path fifo = dir / "release";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The other process: under the lock, add a client the way the command-line client would,
  // say so, then hold on until told to let go.
  const std::string other = "cd '" + dir.string() +
                            "' && flock clients.lock sh -c '"
                            "jq \".clients += [.clients[0] | .id = \\\"cli-id\\\" | .name = "
                            "\\\"CLI\\\"]\" clients.json > c.tmp && "
                            "mv c.tmp clients.json && echo held && cat release >/dev/null'";
  FILE* holder = ::popen(other.c_str(), "r");
  ASSERT_NE(holder, nullptr);
  char line[16] = {};
  ASSERT_NE(std::fgets(line, sizeof line, holder), nullptr);
  ASSERT_EQ(std::string(line), "held\n");
  auto ours = std::async(std::launch::async, [&] {
    return register_client(v.root(), "Extension", ClientScope::Secrets, {},
                           std::string("extension"));
  });
  EXPECT_EQ(ours.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  FILE* release = std::fopen(fifo.c_str(), "w");
  ASSERT_NE(release, nullptr);
  std::fclose(release);
  ASSERT_EQ(ours.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_TRUE(ours.get());
  ::pclose(holder);
  auto reg = load_client_registry(v.root());
  ASSERT_TRUE(reg) << reg.error();
  std::vector<std::string> names;
  for (const auto& c : reg->clients) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Desktop", "CLI", "Extension"}));
}

void inner_checks() {
  start_keyring_daemon();
  auto store = make_secret_service_store();
  TempVault v;
  const std::string keep_token =
      "printf %s srvs_keychain-copy | secret-tool store --label=peer service net.sorvel.vault "
      "username "
      "api-token.secrets.vid";
  int st = 0;
  output_and_status(keep_token, &st);
  ASSERT_EQ(st, 0);
  core::VaultConfig cfg;
  cfg.vault_id = "vid";
  cfg.local_api_secrets_token = "srvs_settings-copy";
  fs::create_directories(v.root() / ".zuzovidodod");
  ASSERT_TRUE(core::write_config(v.root(), cfg));
  migrate_legacy_tokens_at_unlock(v.root(), core::read_config(v.root()), store.get());
  auto reg = load_client_registry(v.root());
  ASSERT_EQ(reg->clients.size(), 1u);
  EXPECT_EQ(reg->clients[0].token_hash, token_hash("srvs_keychain-copy"));
  EXPECT_EQ(reg->clients[0].name, "Secrets token (from the vault's settings)");
  EXPECT_EQ(output_and_status(
                "secret-tool lookup service net.sorvel.vault username api-token.secrets.vid"),
            "");
  EXPECT_FALSE(core::read_config(v.root()).local_api_secrets_token);
  // Revoked, then the copy turns up in the keychain again (a delete that failed): the next
  // unlock keeps the client revoked.
  ASSERT_TRUE(revoke_client(v.root(), reg->clients[0].id));
  output_and_status(keep_token, &st);
  migrate_legacy_tokens_at_unlock(v.root(), core::read_config(v.root()), store.get());
  EXPECT_TRUE(load_client_registry(v.root())->clients.empty());
  EXPECT_EQ(output_and_status(
                "secret-tool lookup service net.sorvel.vault username api-token.secrets.vid"),
            "");
}

TEST(ClientRegistryPeer, LegacyTokensFromTheSecretService) {
  if (std::getenv(kInnerEnv)) return inner_checks();
  run_in_keyring_session(kInnerEnv, "ClientRegistryPeer.LegacyTokensFromTheSecretService");
}

}  // namespace
}  // namespace sorvel::testing
