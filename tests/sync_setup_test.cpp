// Joining hosted sync through the interface's commands, against the local stand-in of the
// service: linking a new computer with the e-mailed code, setting sync up on a vault (at once or
// after the code), listing and removing the account's devices, and turning sync off.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <set>

#include "app/commands/crypto.h"
#include "app/commands/sync_commands.h"
#include "app/commands/test_call.h"
#include "app/state/state_registry.h"
#include "app/sync/v2/account_link.h"
#include "app/sync/v2/test_device.h"
#include "core/sync/git_test_util.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "core/vault/atomic_write.h"
#include "tests/fakes/sync_service.h"
#include "tests/keyring_session.h"
#include "tests/peer.h"
#include "tests/peer_util.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::SyncDevice;
using testing::SyncServiceStandIn;

// A store in memory that also lists the user names it holds.
struct ListingStore : MemoryCredentialStore {
  // Names stored and not yet deleted. A failed set-up returns no device id to look up, so a test
  // needs this list to show that no key stayed behind.
  std::set<std::string> users;
  // The name is recorded before the base class answers, so a name whose write failed would still
  // be listed.
  std::expected<void, std::string> set_password(std::string_view user, std::string_view password) override {
    users.insert(std::string(user));
    return MemoryCredentialStore::set_password(user, password);
  }
  std::expected<bool, std::string> delete_password(std::string_view user) override {
    users.erase(std::string(user));
    return MemoryCredentialStore::delete_password(user);
  }
};

// Builds a new service, command table and link store for each test, so device ids, faults and
// stored keys do not carry over from one test to the next.
class SyncSetup : public ::testing::Test {
 protected:
  // The loopback switch is a free function, so its setting outlives the fixture and TearDown has
  // to turn it off again. The service is started with fixed ids, which the tests later look for in
  // replies and in the device state.
  void SetUp() override {
    SORVEL_START_SYNC_SERVICE(service, testing::kTestAccount, testing::kTestVaultId, testing::kTestGroupId);
    allow_loopback_http_for_account_link(true);
    ASSERT_TRUE(commands::register_sync_commands(table, link_store));
  }
  void TearDown() override { allow_loopback_http_for_account_link(false); }

  // Runs a command as one device. The registry is new on each call, but it is handed the device's
  // own sync and vault state under the names given here, so an engine started by one command is
  // still there for the next.
  commands::IpcAnswer call(SyncDevice& d, const std::string& name, json payload = json::object()) {
    auto r = std::make_shared<StateRegistry>();
    r->manage(d.sync, "SyncV2Managed");
    r->manage(d.vault, "VaultState");
    return testing::call_command(table, runtime, name, std::move(payload), r);
  }
  // For the linking commands, which work before any vault or sync state exists: no registry is
  // passed.
  commands::IpcAnswer call(const std::string& name, json payload) {
    return testing::call_command(table, runtime, name, std::move(payload));
  }
  // Uses EXPECT, since ASSERT cannot be used in a function that returns a value. Text that does
  // not parse marks the test as failed and yields a null value.
  static json parsed(const commands::IpcAnswer& a) {
    auto v = core::parse_json(a.json);
    EXPECT_TRUE(v) << a.json;
    return v ? *v : json();
  }
  // True only if the read succeeded and found a value; a read error counts as no entry.
  bool has_entry(CredentialStore& store, const std::string& user) {
    auto got = store.get_password(user);
    return got && got->has_value();
  }

  // Members are destroyed in reverse order, so the runtime goes first, before the table and the
  // service that its commands use.
  std::unique_ptr<SyncServiceStandIn> service;
  std::shared_ptr<MemoryCredentialStore> link_store = std::make_shared<MemoryCredentialStore>();
  commands::CommandTable table;
  AsyncRuntime runtime{2};
};

TEST(AccountLink, DeviceIdsAreThirtyTwoLowercaseHexDigits) {
  const std::string a = new_device_id();
  ASSERT_EQ(a.size(), 32u);
  // The cast matters because std::isdigit is undefined for negative char values. Uppercase A to F
  // fails the check.
  for (char c : a) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')) << a;
  EXPECT_NE(a, new_device_id());
}

TEST_F(SyncSetup, ALinkedComputerGetsTheAccountCredentialAndKeepsItsKey) {
  // Two trailing slashes make the same request as the address alone.
  auto linked = call("account_link", {{"email", "u@example.invalid"}, {"serverUrl", service->url() + "//"}});
  ASSERT_TRUE(linked.ok) << linked.json;
  const json l = parsed(linked);
  ASSERT_EQ(l.size(), 3u);
  // The hint keeps the first letter and the domain of the address: u@ becomes u***@.
  EXPECT_EQ(l["email_hint"], "u***@example.invalid");
  const std::string device_id = l["device_id"];
  EXPECT_EQ(device_id.size(), 32u);
  // Checked on the raw text, because the parsed object sorts its keys and would hide which field
  // was written first.
  EXPECT_EQ(linked.json.find(R"({"pending_id":)"), 0u) << linked.json;

  const std::string pending = l["pending_id"];
  const json code = service->control("/__test__/link_code?pending_id=" + pending);
  json verify = {{"pendingId", pending}, {"code", "bad"}, {"serverUrl", service->url()}, {"deviceId", device_id}};
  auto refused = call("account_link_verify", verify);
  EXPECT_FALSE(refused.ok);
  // Errors come back as JSON strings, so the expected text includes the quotes.
  EXPECT_EQ(refused.json, R"("wrong code")");
  EXPECT_FALSE(has_entry(*link_store, "device-key." + device_id));  // a refusal removes the key

  // Only the code changes. The pending id survives a wrong code, and the key removed by the
  // refusal is present again after this call, so the verification stores a key itself.
  verify["code"] = code["code"];
  auto verified = call("account_link_verify", verify);
  ASSERT_TRUE(verified.ok) << verified.json;
  const json v = parsed(verified);
  EXPECT_EQ(v["account_token"], testing::kTestAccount);
  EXPECT_EQ(v["group_id"], testing::kTestGroupId);
  EXPECT_TRUE(v.contains("restore_key"));
  EXPECT_TRUE(has_entry(*link_store, "device-key." + device_id));
  // The service now knows the device by the key it sent.
  EXPECT_TRUE(service->state()["devices"][device_id]["has_key"]);
  // Loads the identity from the store as a later run would, then makes a real request with it, so
  // the stored key is shown to be the one the service accepts.
  auto identity = load_signing_identity(*link_store, testing::kTestAccount, device_id);
  ASSERT_TRUE(identity && (*identity)->has_device_key());
  SyncApiClient client(service->url(), *identity, SyncClientOptions{true});
  auto status = client.status();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(status->has_value());
}

TEST_F(SyncSetup, RefusedLinksTellTheServicesWords) {
  const json args = {{"email", "u@example.invalid"}, {"serverUrl", service->url()}};
  struct Case {
    std::string reply;
    std::string text;
  };
  // Which text wins: "error" if it is a string, otherwise "message" (5 is not a string, so "y" is
  // shown), and a fixed text when the body is not an object.
  for (const Case& c : std::vector<Case>{{R"(403 {"error":"x","message":"y"})", R"("x")"},
                                         {R"(403 {"error":5,"message":"y"})", R"("y")"},
                                         {R"(403 [1,2])", R"("account link failed")"}}) {
    service->fault("link", c.reply);
    auto r = call("account_link", args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, c.text) << c.reply;
  }
  // The pending id is passed on as it came, here the number 7, and a missing hint becomes null
  // instead of failing the link.
  service->fault("link", R"(200 {"pending_id":7})");
  auto no_hint = call("account_link", args);
  ASSERT_TRUE(no_hint.ok) << no_hint.json;
  // The expected prefix is 34 characters long. What follows holds the device id, which differs on
  // each run, so it is left out of the comparison.
  EXPECT_EQ(no_hint.json.substr(0, 34), R"({"pending_id":7,"email_hint":null,)") << no_hint.json;

  service->fault("link", "502 <html>Bad Gateway</html>");
  auto html = call("account_link", args);
  EXPECT_FALSE(html.ok);
  // rfind with position 0 is a starts-with test; the rest of the message is not compared.
  EXPECT_EQ(html.json.rfind(R"("invalid response: )", 0), 0u) << html.json;

  // An HTML answer to the verification keeps the key; an unreachable service removes it.
  service->fault("link_verify", "502 <html>Bad Gateway</html>");
  // The pending id was never issued; the fault answers in place of a real check. The device id has
  // not been seen before either, so a key found under it was stored by this command.
  const json verify = {{"pendingId", "p"}, {"code", "1"}, {"serverUrl", service->url()}, {"deviceId", "dev-html"}};
  auto bad = call("account_link_verify", verify);
  EXPECT_EQ(bad.json.rfind(R"("invalid response: )", 0), 0u) << bad.json;
  EXPECT_TRUE(has_entry(*link_store, "device-key.dev-html"));
  json unreachable = verify;
  // A loopback address passes the plain-http rule, so this case gets as far as connecting, to a
  // port where no service is expected.
  unreachable["serverUrl"] = "http://127.0.0.1:1";
  unreachable["deviceId"] = "dev-gone";
  auto gone = call("account_link_verify", unreachable);
  EXPECT_EQ(gone.json.rfind(R"("network error: )", 0), 0u) << gone.json;
  EXPECT_FALSE(has_entry(*link_store, "device-key.dev-gone"));
  // Plain http to another host is never sent.
  auto far = call("account_link", {{"email", "u@example.invalid"}, {"serverUrl", "http://192.0.2.1"}});
  // A refused address is reported with the same prefix as a failed connection.
  EXPECT_EQ(far.json.rfind(R"("network error: )", 0), 0u) << far.json;
}

TEST_F(SyncSetup, SetUpAfterTheCodeThenDevicesAndDisable) {
  SyncDevice a("ignored");
  // With this option the set-up takes two steps: the first answer is "otp_required", and the
  // device is registered only by sync_v2_verify.
  service->config({{"require_code", true}});
  const json setup = {{"backend", "hosted"}, {"serverUrl", service->url() + "/"}};
  auto pending = call(a, "sync_v2_setup", setup);
  ASSERT_TRUE(pending.ok) << pending.json;
  const json p = parsed(pending);
  EXPECT_EQ(p["status"], "otp_required");
  EXPECT_EQ(p["server_url"], service->url() + "/");  // echoed unchanged
  EXPECT_EQ(p["backend"], "hosted");
  const std::string device_id = p["device_id"];
  // While the code is pending nothing is written to the vault, but the device key is already
  // stored under the id in the reply.
  EXPECT_FALSE(fs::exists(a.root() / ".zuzovidodod/sync.json"));
  EXPECT_TRUE(has_entry(*a.store, "device-key." + device_id));

  const json code = service->control("/__test__/code?pending_id=" + p["pending_device_id"].get<std::string>());
  // The caller hands back the device id and address from the first reply, as no sync.json exists
  // yet to hold them.
  auto verified = call(a, "sync_v2_verify",
                       {{"pendingDeviceId", p["pending_device_id"]}, {"code", code["code"]},
                        {"deviceId", device_id}, {"backend", "hosted"}, {"serverUrl", p["server_url"]}});
  ASSERT_TRUE(verified.ok) << verified.json;
  // The trailing slash survives the whole way: sent, echoed, handed back and stored.
  EXPECT_EQ(a.state().server_url, service->url() + "/");
  EXPECT_EQ(call(a, "sync_v2_setup", setup).json, R"("sync v2 already configured — disable first")");

  // The first push creates version 1, which the second device sees below as current_version.
  a.commit_page("general/a.md", testing::page_text("pa", "A", "a\n", "", "2024-01-01T00:00:00Z"));
  ASSERT_TRUE(call(a, "sync_v2_push").ok);

  // A second device joins at once; both are listed, in the service's order.
  service->config({{"require_code", false}});
  SyncDevice b("ignored-too");
  auto joined = call(b, "sync_v2_setup", {{"backend", "hosted"}, {"serverUrl", service->url()}});
  ASSERT_TRUE(joined.ok) << joined.json;
  const json j = parsed(joined);
  EXPECT_EQ(j["status"], "registered");
  EXPECT_EQ(j["current_version"], 1);
  const std::string b_id = j["device_id"];
  // Neither id was in the set-up arguments, and both match those the service was started with.
  EXPECT_EQ(b.state().group_id, testing::kTestGroupId);
  EXPECT_EQ(b.state().vault_id, testing::kTestVaultId);
  ASSERT_TRUE(call(b, "sync_v2_pull").ok);
  EXPECT_TRUE(b.dir.exists("general/a.md"));

  auto listed = call(a, "sync_v2_devices");
  ASSERT_TRUE(listed.ok) << listed.json;
  const json devices = parsed(listed);
  // Must be ASSERT, as the lines below index both elements.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]["device_id"], device_id);
  EXPECT_EQ(devices[1]["device_id"], b_id);
  EXPECT_EQ(listed.json.find(R"([{"device_id":")"), 0u);
  EXPECT_NE(listed.json.find(R"(","name":")"), std::string::npos);

  // Device ids travel as one path segment.
  EXPECT_FALSE(call(a, "sync_v2_remove_device", {{"deviceId", ""}}).ok);
  // Percent-encoding leaves dots as they are, so ".." would stay a parent step in the path; it is
  // refused, like the empty id.
  EXPECT_FALSE(call(a, "sync_v2_remove_device", {{"deviceId", ".."}}).ok);
  // Left raw, the slashes, "?" and "#" would turn this id into another path with a query and a
  // fragment. Encoded, it reaches the service as one unknown device, hence the 404.
  auto odd = call(a, "sync_v2_remove_device", {{"deviceId", "x/../../vault/reset?y#z"}});
  EXPECT_EQ(odd.json, R"("404 Not Found: no such device")");
  const json requests = service->state()["requests"];
  EXPECT_EQ(requests.back(), json::array({"DELETE", "/api/v2/devices/x%2F..%2F..%2Fvault%2Freset%3Fy%23z"}));
  EXPECT_EQ(service->state()["current_version"], 1);  // nothing was reset
  EXPECT_EQ(call(a, "sync_v2_remove_device", {{"deviceId", b_id}}).json, "null");
  EXPECT_EQ(parsed(call(a, "sync_v2_devices")).size(), 1u);

  // Canned lists: empty, missing, and numbers out of range.
  service->fault("body devices_list", R"({"devices":[]})");
  EXPECT_EQ(call(a, "sync_v2_devices").json, "[]");
  service->fault("body devices_list", "{}");
  auto missing = call(a, "sync_v2_devices");
  // A missing list is an error and is not treated as an empty one.
  EXPECT_EQ(missing.json.rfind(R"("devices parse error: invalid type: null)", 0), 0u) << missing.json;
  // This is 2^64 - 1, above the signed 64-bit maximum of 9223372036854775807, and one such number
  // fails the whole list. The next reply shows that -1 is accepted and that the unknown field "x"
  // is dropped.
  service->fault("body devices_list",
                 R"({"devices":[{"device_id":"d","name":"n","platform":"p","sync_version":18446744073709551615,"last_seen":"t"}]})");
  EXPECT_FALSE(call(a, "sync_v2_devices").ok);
  service->fault("body devices_list",
                 R"({"devices":[{"device_id":"d","name":"n","platform":"p","sync_version":-1,"last_seen":"t","x":1}]})");
  EXPECT_EQ(call(a, "sync_v2_devices").json,
            R"([{"device_id":"d","name":"n","platform":"p","sync_version":-1,"last_seen":"t"}])");

  // Off: engine gone, key gone, sync.json gone, settings kept; a second time is a no-op.
  const std::string settings_before = *core::read_whole_file(a.root() / ".zuzovidodod/config.json");
  EXPECT_EQ(call(a, "sync_v2_disable").json, "null");
  EXPECT_FALSE(fs::exists(a.root() / ".zuzovidodod/sync.json"));
  EXPECT_FALSE(has_entry(*a.store, "device-key." + device_id));
  EXPECT_EQ(*core::read_whole_file(a.root() / ".zuzovidodod/config.json"), settings_before);
  {
    // The engine pointer is read under its mutex, and the braces release it before the next
    // command runs.
    std::lock_guard lock(a.sync->engine_mutex);
    EXPECT_EQ(a.sync->engine, nullptr);
  }
  EXPECT_EQ(call(a, "sync_v2_disable").json, "null");
  EXPECT_EQ(call(a, "sync_v2_devices").json, R"("sync not configured")");
  // Set up again from scratch, with a new device id.
  auto again = call(a, "sync_v2_setup", setup);
  ASSERT_TRUE(again.ok) << again.json;
  EXPECT_NE(parsed(again)["device_id"], device_id);
}

TEST_F(SyncSetup, SetUpFailuresAndWhatTheyLeave) {
  SyncDevice a("ignored");
  // Both the test device and its sync state must use this store before the first set-up, or the
  // keys would go where the test does not look.
  auto listing = std::make_shared<ListingStore>();
  a.store = listing;
  a.sync->set_credentials(listing);
  const json setup = {{"backend", "hosted"}, {"serverUrl", service->url()}};

  // A refused registration takes its new key back out of the store.
  service->fault("status devices_register", "500");
  auto refused = call(a, "sync_v2_setup", setup);
  EXPECT_EQ(refused.json, R"("500 Internal Server Error: refused by the test")");
  EXPECT_TRUE(listing->users.empty());
  EXPECT_TRUE(service->state()["devices"].empty());

  // Without the group key in memory: sync.json written, no engine.
  {
    // The key is cleared under its own lock, released at the brace so that the set-up can take it.
    auto guard = a.vault->group_key_cell->lock.lock();
    a.vault->group_key_cell->key.reset();
  }
  // The fault was used up by the first attempt, so this one registers and gets as far as needing
  // the group key.
  auto no_key = call(a, "sync_v2_setup", setup);
  EXPECT_EQ(no_key.json,
            R"("sync needs a password unlock — please lock the vault and unlock with your password once to continue syncing")");
  EXPECT_TRUE(fs::exists(a.root() / ".zuzovidodod/sync.json"));
  {
    std::lock_guard lock(a.sync->engine_mutex);
    EXPECT_EQ(a.sync->engine, nullptr);
  }

  // A vault id that is not text.
  auto doc = core::parse_json(*core::read_whole_file(a.root() / ".zuzovidodod/config.json"));
  (*doc)["vault_id"] = 5;
  ASSERT_TRUE(core::atomic_write(a.root() / ".zuzovidodod/config.json", core::dump_pretty(*doc)));
  // The sync.json from the step before is still there, yet the answer is about the vault id: a
  // number counts as not set.
  EXPECT_EQ(call(a, "sync_v2_setup", setup).json, R"("vault_id not set in config")");
}

// A first computer with no credential: the sign-in links it, the interface stores the reply's
// credential through the settings command, and turning sync on registers that same device.
TEST_F(SyncSetup, ASignedInFirstDeviceTurnsSyncOnAsTheDeviceItLinked) {
  SyncDevice a("ignored");
  // Takes the credential out of the config file, so that the set-up fails until the sign-in has
  // stored one.
  ASSERT_TRUE(core::update_config(a.root(), [](core::VaultConfig& c) { c.account_credential.reset(); }));
  auto listing = std::make_shared<ListingStore>();
  // The same store serves the sync state and the linking commands below, so the set-up can find
  // the key that the linking stored.
  a.sync->set_credentials(listing);
  // The fixture's table is tied to link_store and has no settings commands, so this test builds
  // its own.
  commands::CommandTable t;
  ASSERT_TRUE(commands::register_sync_commands(t, listing));
  ASSERT_TRUE(commands::register_crypto_commands(t));
  auto run = [&](const std::string& name, json payload) {
    auto r = std::make_shared<StateRegistry>();
    r->manage(a.sync, "SyncV2Managed");
    r->manage(a.vault, "VaultState");
    return testing::call_command(t, runtime, name, std::move(payload), r);
  };
  const json setup = {{"backend", "hosted"}, {"serverUrl", service->url()}};
  EXPECT_EQ(run("sync_v2_setup", setup).json, R"("account_token not set in config")");
  json shown = parsed(run("get_vault_config", json::object()));
  EXPECT_EQ(shown["account_signed_in"], false);

  const json linked = parsed(run("account_link", {{"email", "u@example.invalid"}, {"serverUrl", service->url()}}));
  const std::string device = linked["device_id"];
  const json code = service->control("/__test__/link_code?pending_id=" + linked["pending_id"].get<std::string>());
  auto verified = run("account_link_verify", {{"pendingId", linked["pending_id"]}, {"code", code["code"]},
                                              {"serverUrl", service->url()}, {"deviceId", device}});
  ASSERT_TRUE(verified.ok) << verified.json;
  // The reply's account_token goes into the settings under account_credential; everything else is
  // sent back as it was read.
  shown["account_credential"] = parsed(verified)["account_token"];
  ASSERT_EQ(run("set_vault_config", {{"config", shown}}).json, "null");
  shown = parsed(run("get_vault_config", json::object()));
  // Reading the settings never shows the credential, only whether there is one.
  EXPECT_TRUE(shown["account_credential"].is_null());
  EXPECT_EQ(shown["account_signed_in"], true);
  // Saving the settings later, with the credential hidden, keeps it.
  ASSERT_EQ(run("set_vault_config", {{"config", shown}}).json, "null");

  json with_device = setup;
  // Passing the linked id makes the set-up register under it instead of making a new one.
  with_device["deviceId"] = device;
  auto on = run("sync_v2_setup", with_device);
  ASSERT_TRUE(on.ok) << on.json;
  EXPECT_EQ(parsed(on)["device_id"], device);
  a.commit_page("general/a.md", testing::page_text("pa", "A", "a\n", "", "2024-01-01T00:00:00Z"));
  ASSERT_TRUE(run("sync_v2_push", json::object()).ok);
  EXPECT_EQ(service->state()["versions"][0]["device_id"], device);
  const json devices = parsed(run("sync_v2_devices", json::object()));
  ASSERT_EQ(devices.size(), 1u) << devices;
  EXPECT_EQ(devices[0]["device_id"], device);
  // Exactly one key: turning sync on reused the linked device's key and added no second one.
  EXPECT_EQ(listing->users, std::set<std::string>{"device-key." + device});
}

// Set only in the inner run, and so tells the two runs of the test apart.
constexpr const char* kKeyringInner = "SORVEL_SYNC_KEYRING_INNER";

// Inside a private session bus with gnome-keyring: the device key that the set-up stores is
// there for secret-tool, and turning sync off removes it.
TEST_F(SyncSetup, DisableRemovesTheDeviceKeyFromTheKeyring) {
  // The outer run only starts this same test again inside the private session. The name passed
  // must match the test's own, so rename both together.
  if (!std::getenv(kKeyringInner)) {
    testing::run_in_keyring_session(kKeyringInner, "SyncSetup.DisableRemovesTheDeviceKeyFromTheKeyring");
    return;
  }
  testing::start_keyring_daemon();
  SyncDevice a("ignored");
  // Replaces the in-memory store with the real keyring before the set-up writes its key.
  a.sync->set_credentials(make_secret_service_store());
  auto joined = call(a, "sync_v2_setup", {{"backend", "hosted"}, {"serverUrl", service->url()}});
  ASSERT_TRUE(joined.ok) << joined.json;
  const std::string id = parsed(joined)["device_id"];
  // Looks the key up with a separate program, so the result does not depend on the store class
  // under test. The user name has the same form as in memory: "device-key." and the id.
  const std::string lookup = "secret-tool lookup service net.sorvel.vault username device-key." + id;
  EXPECT_FALSE(testing::output_and_status(lookup).empty());
  EXPECT_TRUE(fs::exists(a.root() / ".zuzovidodod/sync.json"));
  EXPECT_EQ(call(a, "sync_v2_disable").json, "null");
  EXPECT_EQ(testing::output_and_status(lookup), "");
  EXPECT_FALSE(fs::exists(a.root() / ".zuzovidodod/sync.json"));
}

}  // namespace
}  // namespace sorvel
