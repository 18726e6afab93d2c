// The Google Drive authorisation through the interface's command: a scripted browser (curl
// following the consent address and its redirect) against stand-in authorisation and token
// endpoints; the tokens land in `sync.json` sealed under the master key, and hosted sync stops.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/commands/sync_commands.h"
#include "app/commands/test_call.h"
#include "app/state/state_registry.h"
#include "app/sync/v2/gdrive_auth.h"
#include "app/sync/v2/test_device.h"
#include "core/crypto/aead.h"
#include "core/sync/sync_state.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "tests/fakes/sync_service.h"

namespace sorvel {
namespace {

using nlohmann::json;
using testing::SyncDevice;

// Each test runs the real command through `auth()`, and the scripted browser completes the consent
// that the command waits for. The endpoints and client credentials are process-wide (installed
// options and environment variables), so `TearDown` has to clear both or they would leak into the
// next test.
class SyncGdrive : public ::testing::Test {
 protected:
  void SetUp() override {
    SORVEL_REQUIRE_PEER(testing::have_program("curl"), "curl");
    SORVEL_START_SYNC_SERVICE(service, testing::kTestAccount, testing::kTestVaultId, testing::kTestGroupId);
    ASSERT_TRUE(commands::register_sync_commands(table));
    ::setenv("GOOGLE_CLIENT_ID", "client-1", 1);
    ::setenv("GOOGLE_CLIENT_SECRET", "client-secret-1", 1);
    GdriveOAuthOptions o;
    o.authorize_endpoint = service->url() + "/oauth/authorize";
    o.token_endpoint = service->url() + "/oauth/token";
    o.allow_loopback_http = true;
    o.wait_for_browser = std::chrono::seconds(60);
    // Returns at once and leaves curl to a thread of its own, because the command can only go on
    // to wait for the redirect after this callback has returned. The thread copies `url`, since
    // the reference ends with the call.
    o.open_browser = [this](const std::string& url) -> std::expected<void, std::string> {
      opened = url;
      browser = std::thread([url] {
        (void)!std::system(("curl -s -L -o /dev/null " + testing::shell_quote(url)).c_str());
      });
      return {};
    };
    set_gdrive_oauth_options(std::move(o));
  }
  void TearDown() override {
    if (browser.joinable()) browser.join();
    // The installed options hold a lambda over `this`, so they are replaced before the fixture
    // goes away.
    set_gdrive_oauth_options({});
    ::unsetenv("GOOGLE_CLIENT_ID");
    ::unsetenv("GOOGLE_CLIENT_SECRET");
  }

  commands::IpcAnswer auth() {
    auto r = std::make_shared<StateRegistry>();
    r->manage(d.sync, "SyncV2Managed");
    r->manage(d.vault, "VaultState");
    auto answer = testing::call_command(table, runtime, "sync_v2_gdrive_auth", json::object(), r);
    // Assigning to a `std::thread` that is still joinable ends the process, so the browser is
    // joined here before a test can call `auth()` again.
    if (browser.joinable()) browser.join();
    return answer;
  }
  // A file that is missing or can't be read gives an empty string, so comparing with "" checks
  // that no state was written.
  std::string sync_json() { return core::read_whole_file(core::sync_state_path(d.root())).value_or(""); }

  std::unique_ptr<testing::SyncServiceStandIn> service;
  SyncDevice d{"device-a"};
  commands::CommandTable table;
  AsyncRuntime runtime{2};
  std::thread browser;
  std::string opened;
};

TEST_F(SyncGdrive, TokensSealedUnderTheMasterKeyAndHostedSyncStopped) {
  d.join(service->url());
  ASSERT_NE(d.engine(), nullptr);  // a running engine with its auto-sync task
  const std::string settings_before = *core::read_whole_file(d.root() / ".zuzovidodod/config.json");

  auto ok = auth();
  ASSERT_TRUE(ok.ok) << ok.json;
  EXPECT_EQ(ok.json, R"({"ok":true})");
  EXPECT_NE(opened.find("code_challenge_method=S256"), std::string::npos) << opened;
  // The pattern stops after the encoded colon because the port that follows is not fixed.
  EXPECT_NE(opened.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos) << opened;
  {
    std::lock_guard lock(d.sync->engine_mutex);
    EXPECT_EQ(d.sync->engine, nullptr);
  }
  {
    std::lock_guard lock(d.sync->task_mutex);
    EXPECT_EQ(d.sync->auto_sync_task, nullptr);
  }
  core::SyncStateV2 s = d.state();
  EXPECT_EQ(s.backend, "gdrive");
  EXPECT_EQ(s.device_id, "device-a");  // the earlier set-up's id stays
  // The vault id goes in as the group id, while server address, version and commit are emptied: no
  // position from the hosted sync carries over to the new backend.
  EXPECT_EQ(s.group_id, testing::kTestVaultId);
  EXPECT_EQ(s.server_url, "");
  EXPECT_EQ(s.last_synced_version, 0u);
  EXPECT_FALSE(s.last_synced_commit);
  EXPECT_EQ(*core::read_whole_file(d.root() / ".zuzovidodod/config.json"), settings_before);

  ASSERT_TRUE(s.extra);
  // `extra` is held as JSON text, so it needs a parse of its own; the token entry inside is sealed
  // and gets a third one after decryption.
  const json extra = *core::parse_json(*s.extra);
  EXPECT_EQ(extra["client_id"], "client-1");
  auto master = d.vault->master_key();
  auto tokens = core::decrypt_string(master->span(), extra["gdrive_tokens"].get<std::string>());
  ASSERT_TRUE(tokens) << tokens.error().message();
  const json t = *core::parse_json(tokens->view());
  EXPECT_TRUE(t["access_token"].get<std::string>().starts_with("access-"));
  EXPECT_TRUE(t["refresh_token"].get<std::string>().starts_with("refresh-"));
  // A lifetime such as 3600 would fail this bound, so the value has to be a point in time.
  EXPECT_GT(t["expires_at"].get<std::int64_t>(), 1'700'000'000);
  // Pins the order of keys in the sealed text, which the parsed object above would hide.
  EXPECT_EQ(std::string(tokens->view()).find("{\"access_token\":"), 0u);
  auto secret = core::decrypt_string(master->span(), extra["client_secret"].get<std::string>());
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->view(), "client-secret-1");
  // The engine refuses this backend.
  auto e = ensure_sync_engine(*d.sync, *d.vault);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "unsupported sync backend: gdrive");
}

TEST_F(SyncGdrive, MissingClientOrRefusalLeavesSyncJsonAlone) {
  ::unsetenv("GOOGLE_CLIENT_SECRET");
  EXPECT_EQ(auth().json, R"x("Google Drive credentials not configured (GOOGLE_CLIENT_ID / GOOGLE_CLIENT_SECRET)")x");
  // No consent address was opened, so the missing secret was noticed before the browser step.
  EXPECT_TRUE(opened.empty());
  ::setenv("GOOGLE_CLIENT_SECRET", "client-secret-1", 1);

  // Without sync.json a new device id is made; a refusal writes nothing.
  service->fault("oauth_refuse", "access_denied");
  EXPECT_EQ(auth().json, R"("Google refused the authorisation: access_denied")");
  EXPECT_EQ(sync_json(), "");
  ::setenv("GOOGLE_CLIENT_SECRET", "another-secret", 1);
  // The refusal served only one authorisation: this call gets past consent and fails at the token
  // endpoint instead, because of the wrong secret.
  auto wrong = auth();
  EXPECT_EQ(wrong.json.rfind(R"("the token exchange failed: 400 Bad Request)", 0), 0u) << wrong.json;
  EXPECT_EQ(sync_json(), "");
  ::setenv("GOOGLE_CLIENT_SECRET", "client-secret-1", 1);
  ASSERT_TRUE(auth().ok);
  // Nothing was joined in this test, so the id can't be an earlier one: it has 32 characters,
  // where "device-a" has 8.
  EXPECT_EQ(d.state().device_id.size(), 32u);
}

}  // namespace
}  // namespace sorvel
