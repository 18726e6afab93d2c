#include "app/local_api/request_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "app/local_api/clients.h"
#include "app/pages/test_vault.h"
#include "core/sync/sync_state.h"
#include "core/vault/settings_file.h"
#include "tests/wait.h"

namespace sorvel {
namespace {

using testing::TempVault;

bool token_known(const std::filesystem::path& root, const std::string& token) {
  auto reg = request_registry(root);
  return reg && find_client_by_token((*reg)->clients, token).has_value();
}

std::uint32_t rate_limit(const std::filesystem::path& root) {
  return request_config(root)->secret_read_rate_limit_per_minute;
}

void set_rate_limit(const TempVault& v, std::uint32_t limit) {
  auto cfg = core::VaultConfig::default_config();
  cfg.secret_read_rate_limit_per_minute = limit;
  ASSERT_TRUE(core::write_config(v.root(), cfg));
}

// The files are kept between reads and their folders watched, yet each change counts from the
// next read: a token revoked (the registry replaced), settings written over in place, a sync
// state made and removed; and on a request's loop, from the next request.
TEST(RequestFiles, AChangeCountsFromTheNextRead) {
  TempVault v;
  v.write(".zuzovidodod/internal/usage.json", "{}");
  set_rate_limit(v, 15);
  auto client = register_client(v.root(), "c", ClientScope::Secrets, {}, std::nullopt);
  ASSERT_TRUE(client);
  const std::string token(client->token.view());
  EXPECT_TRUE(token_known(v.root(), token));
  EXPECT_TRUE(token_known(v.root(), token));
  ASSERT_TRUE(revoke_client(v.root(), client->client.id));
  EXPECT_FALSE(token_known(v.root(), token));

  EXPECT_EQ(rate_limit(v.root()), 15u);
  const std::string settings = v.read(".zuzovidodod/config.json");
  std::string changed = settings;
  const auto at = changed.find("\"secret_read_rate_limit_per_minute\": 15");
  ASSERT_NE(at, std::string::npos) << settings;
  changed.replace(at, 39, "\"secret_read_rate_limit_per_minute\": 120");
  v.write(".zuzovidodod/config.json", changed);  // the same file, written over
  EXPECT_EQ(rate_limit(v.root()), 120u);

  EXPECT_FALSE(request_synced_version(v.root()));
  core::SyncStateV2 state;
  state.last_synced_version = 7;
  v.write(".zuzovidodod/sync.json", core::serialize_sync_state(state));
  EXPECT_EQ(request_synced_version(v.root()), 7u);
  std::filesystem::remove(core::sync_state_path(v.root()));
  EXPECT_FALSE(request_synced_version(v.root()));

  // A request's loop (a thread of its own): once a request is in, the folders are asked once
  // for it, and a change made before the next one was received counts for that one.
  std::thread loop([&] {
    note_request_received();
    EXPECT_EQ(rate_limit(v.root()), 120u);
    set_rate_limit(v, 30);
    note_request_received();
    EXPECT_EQ(rate_limit(v.root()), 30u);
    EXPECT_FALSE(token_known(v.root(), token));
  });
  loop.join();
}

// The watch follows the folders, the reads follow the path: a settings folder moved in over the
// watched one counts at once, a vault folder swapped under the same path within a short while,
// and a vault with no internal folder to watch has its files stamped at every read.
TEST(RequestFiles, TheReadsFollowThePath) {
  TempVault v;
  const auto root = v.root() / "vault";
  auto make_vault = [](const std::filesystem::path& at, std::uint32_t limit) {
    std::filesystem::create_directories(at / ".zuzovidodod" / "internal");
    auto cfg = core::VaultConfig::default_config();
    cfg.secret_read_rate_limit_per_minute = limit;
    ASSERT_TRUE(core::write_config(at, cfg));
  };
  make_vault(root, 15);
  make_vault(v.root() / "other", 40);
  make_vault(v.root() / "third", 50);
  EXPECT_EQ(rate_limit(root), 15u);
  std::filesystem::rename(root / ".zuzovidodod", v.root() / "old-settings");
  std::filesystem::rename(v.root() / "other" / ".zuzovidodod", root / ".zuzovidodod");
  EXPECT_EQ(rate_limit(root), 40u);

  std::filesystem::rename(root, v.root() / "vault-before");
  std::filesystem::rename(v.root() / "third", root);
  EXPECT_TRUE(sorvel::testing::wait_until([&] { return rate_limit(root) == 50u; }));

  std::filesystem::remove_all(root / ".zuzovidodod" / "internal");
  EXPECT_EQ(rate_limit(root), 50u);
  auto cfg = core::VaultConfig::default_config();
  cfg.secret_read_rate_limit_per_minute = 60;
  ASSERT_TRUE(core::write_config(root, cfg));
  EXPECT_EQ(rate_limit(root), 60u);
}

}  // namespace
}  // namespace sorvel
