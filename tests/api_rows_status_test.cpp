// GET /api/status over real HTTP: who the caller is, the mode, the features, the vault's state.

#include <filesystem>

#include "core/sync/sync_state.h"
#include "core/util/json.h"
#include "tests/api_harness.h"
#include "tests/peer.h"

namespace sorvel::testing {
namespace {

std::function<void(ApiServer&, const CurlReply&)> status_is(
    bool unlocked, std::string scope, std::optional<std::uint64_t> sync = {}) {
  return [=](ApiServer&, const CurlReply& r) {
    auto doc = core::parse_ordered_json(r.body);
    ASSERT_TRUE(doc) << r.body;
    std::vector<std::string> keys;
    for (auto it = doc->begin(); it != doc->end(); ++it) keys.push_back(it.key());
    std::vector<std::string> want = {"status", "version", "vault_format_version"};
    if (sync) want.push_back("vault_sync_version");
    for (const char* k : {"vault_unlocked", "mode", "features", "client"}) want.push_back(k);
    EXPECT_EQ(keys, want);
    EXPECT_EQ((*doc)["status"], "ok");
    EXPECT_EQ((*doc)["version"], "4.2.0");
    EXPECT_EQ((*doc)["vault_format_version"], 1);
    if (sync) {
      EXPECT_EQ((*doc)["vault_sync_version"], *sync);
    }
    EXPECT_EQ((*doc)["vault_unlocked"], unlocked);
    EXPECT_EQ((*doc)["mode"], "desktop");
    EXPECT_EQ((*doc)["features"].size(), 11u);
    EXPECT_EQ((*doc)["features"].begin().key(), "patch_secret");
    EXPECT_EQ((*doc)["client"]["scope"], scope);
    EXPECT_EQ((*doc)["client"].begin().key(), "id");
  };
}

const ApiRow kStatusRows[] = {
    {.name = "secrets_client",
     .target = "/api/status",
     .as = Caller::Secrets,
     .status = 200,
     .content_type = "application/json",
     .check = status_is(true, "Secrets"),
     .log = LogLine::Client,
     .log_action = "status"},
    {.name = "notes_client",
     .target = "/api/status",
     .as = Caller::Notes,
     .status = 200,
     .check = status_is(true, "Notes"),
     .log = LogLine::Client,
     .log_action = "status"},
    // After the key lock the key routes refuse, and so the status reads locked.
    {.name = "key_locked",
     .target = "/api/status",
     .as = Caller::Notes,
     .vault = VaultMode::KeyLocked,
     .status = 200,
     .check = status_is(false, "Notes"),
     .log = LogLine::Client},
    {.name = "sync_version",
     .target = "/api/status",
     .setup =
         [](ApiServer& s) {
           core::SyncStateV2 state;
           state.backend = "hosted";
           state.group_id = "g";
           state.device_id = "d";
           state.server_url = "https://sync.invalid";
           state.last_synced_version = 42;
           s.write(".zuzovidodod/sync.json", core::serialize_sync_state(state));
         },
     .status = 200,
     .check = status_is(true, "Secrets", 42)},
    {.name = "sync_state_unreadable",
     .target = "/api/status",
     .setup = [](ApiServer& s) { s.write(".zuzovidodod/sync.json", "{"); },
     .status = 200,
     .check = status_is(true, "Secrets")},
    // The version alone is no sync state: the record is read whole or not at all.
    {.name = "sync_state_partial",
     .target = "/api/status",
     .setup =
         [](ApiServer& s) { s.write(".zuzovidodod/sync.json", R"({"last_synced_version": 42})"); },
     .status = 200,
     .check = status_is(true, "Secrets")},
    {.name = "sync_state_is_a_folder",
     .target = "/api/status",
     .setup =
         [](ApiServer& s) {
           std::filesystem::create_directories(s.root() / ".zuzovidodod" / "sync.json" / "x");
         },
     .status = 200,
     .check = status_is(true, "Secrets")},
    {.name = "status_with_query", .target = "/api/status?x=1", .status = 200},
    // White space around a field value is no part of it in HTTP: a blank after the token never
    // reaches the bearer layer (two blanks after "Bearer" do, and are refused).
    {.name = "trailing_blank_after_the_token",
     .target = "/api/status",
     .as = Caller::Trailing,
     .status = 200},
    {.name = "delete_is_405",
     .method = "DELETE",
     .target = "/api/status",
     .status = 405,
     .body_is = "",
     .log = LogLine::Client,
     .log_action = "other"},
    {.name = "delete_without_token",
     .method = "DELETE",
     .target = "/api/status",
     .as = Caller::None,
     .status = 401,
     .log = LogLine::Unauthenticated,
     .log_action = "other"},
    {.name = "preflight_needs_a_token",
     .method = "OPTIONS",
     .target = "/api/status",
     .as = Caller::None,
     .headers = {"Origin: chrome-extension://abc"},
     .status = 401},
    {.name = "extension_origin",
     .target = "/api/status",
     .headers = {"Origin: moz-extension://4b1c"},
     .status = 200},
    {.name = "host_with_port",
     .target = "/api/status",
     .headers = {"Host: LOCALHOST:1"},
     .status = 200},
    {.name = "host_ipv6", .target = "/api/status", .headers = {"Host: [::1]:9315"}, .status = 200},
    // A policy that refuses answers with its own words.
    {.name = "policy_deny",
     .target = "/api/status",
     .setup =
         [](ApiServer& s) {
           s.services().policy = [](const ClientToken&, std::string_view action,
                                    std::string_view target) {
             return action == "status" && target == "/api/status" ? PolicyVerdict::deny("not today")
                                                                  : PolicyVerdict::no_policy();
           };
         },
     .status = 403,
     .body_is = "not today",
     .log = LogLine::Client},
};

SORVEL_API_ROWS(Status, kStatusRows);

}  // namespace
}  // namespace sorvel::testing
