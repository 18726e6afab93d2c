// The local API's interface commands through the dispatcher, as the interface calls them.

#include "app/commands/api/api_commands.h"

#include <gtest/gtest.h>

#include "app/commands/test_call.h"
#include "app/local_api/access_log.h"
#include "app/local_api/approval.h"
#include "app/local_api/clients.h"
#include "app/local_api/desktop_services.h"
#include "app/local_api/mcp_entry.h"
#include "app/local_api/server.h"
#include "app/managed_states.h"
#include "app/pages/test_vault.h"
#include "app/vault/credential_store.h"
#include "app/vault/vault_state.h"
#include "core/util/json.h"
#include "core/util/log.h"
#include "core/vault/settings_file.h"
#include "tests/free_port.h"
#include "tests/wait.h"

namespace sorvel::commands {
namespace {

using nlohmann::json;

// Must run before start_local_api, which takes the port from the stored configuration. A failed
// ASSERT here leaves this helper, not the test that called it.
void use_port(const std::filesystem::path& root, std::uint16_t port) {
  ASSERT_TRUE(core::update_config(root, [&](core::VaultConfig& c) { c.local_api_port = port; }));
}

// A temporary vault with the command table, states and runtime that a command call needs. The
// vault starts closed, so a test calls open() unless it wants the "Vault not open" answer. Members
// are destroyed in reverse order: Env lets go of the host and the states before the runtime they
// were built with, and the vault folder goes last.
struct Env {
  Env() {
    EXPECT_TRUE(register_api_commands(table));
    EXPECT_TRUE(register_managed_states(*states));
    host = std::make_shared<DesktopHost>(states, rt);
    host->set_credentials(std::make_shared<MemoryCredentialStore>());
    states->manage(host, "DesktopHost");
    std::filesystem::create_directories(v.root() / ".zuzovidodod");
    (void)core::write_config(v.root(), core::VaultConfig::default_config());
  }
  // Stopping is a request that returns before the server has ended, so the destructor waits;
  // otherwise the server could still be running while the members below are torn down. The check
  // for a missing state matters because a failed EXPECT in the constructor does not end the test.
  ~Env() {
    if (auto api = states->get<LocalApiState>()) {
      stop_server(*api);
      sorvel::testing::wait_until([&] { return !api->is_running(); });
    }
  }
  void open() { (void)states->get<VaultState>()->set_root(v.root()); }
  // Gives the raw answer, for tests that compare the exact text or the order of keys; ok() and
  // error() build on it.
  IpcAnswer call(const std::string& name, json payload = json::object()) {
    return sorvel::testing::call_command(table, rt, name, std::move(payload), states);
  }
  // Returns the parsed answer, or a JSON null after recording a failure, so that the test goes on
  // instead of parsing an error text as a result.
  json ok(const std::string& name, json payload = json::object()) {
    IpcAnswer a = call(name, std::move(payload));
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return a.ok ? json::parse(a.json) : json();
  }
  // An error travels as a JSON string, hence the parse. An unexpected success yields "", which
  // then also fails the caller's comparison.
  std::string error(const std::string& name, json payload = json::object()) {
    IpcAnswer a = call(name, std::move(payload));
    EXPECT_FALSE(a.ok) << name;
    return a.ok ? "" : json::parse(a.json).get<std::string>();
  }
  sorvel::testing::TempVault v;
  AsyncRuntime rt{2};
  CommandTable table;
  std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
  std::shared_ptr<DesktopHost> host;
};

// The payloads carry the arguments the commands read, so the closed vault is what stops them. The
// pairing scope "Secrets" is itself invalid, as PairingWindow shows, which proves that the vault
// is checked before the scope word.
TEST(ApiCommands, EveryCommandNeedsAnOpenVaultFirst) {
  Env e;
  for (auto [name, payload] : std::vector<std::pair<std::string, json>>{
           {"list_api_clients", {}},
           {"create_api_client",
            {{"name", "x"}, {"scope", "notes"}, {"namespaces", json::array()}}},
           {"revoke_api_client", {{"id", "x"}}},
           {"read_access_log", {{"limit", 5}}},
           {"list_approval_grants", {}},
           {"revoke_approval_grant", {{"clientId", "c"}, {"target", "t"}}},
           {"memory_overview", {}},
           {"begin_extension_pairing", {{"scope", "Secrets"}}},
           {"start_local_api", {}},
           {"connect_ai_tool", {{"scope", "notes"}}}})
    EXPECT_EQ(e.error(name, payload.is_null() ? json::object() : payload), "Vault not open")
        << name;
  // The refused create_api_client must not have left a client behind.
  EXPECT_TRUE(load_client_registry(e.v.root())->clients.empty());
}

TEST(ApiCommands, ClientsAreCreatedListedAndRevoked) {
  Env e;
  e.open();
  EXPECT_EQ(e.ok("list_api_clients"), json::array());
  // Scope words are case-sensitive: "Notes" is refused although "notes" exists.
  EXPECT_EQ(e.error("create_api_client",
                    {{"name", "x"}, {"scope", "Notes"}, {"namespaces", json::array()}}),
            "unknown scope 'Notes' \u2014 expected notes or secrets");
  EXPECT_EQ(e.error("create_api_client",
                    {{"name", ""}, {"scope", "notes"}, {"namespaces", json::array()}}),
            "Could not create API client: client name must not be empty");
  IpcAnswer a = e.call("create_api_client",
                       {{"name", "Agent"}, {"scope", "secrets"}, {"namespaces", {"ns"}}});
  ASSERT_TRUE(a.ok);
  // Checked on the raw text because `json` sorts its keys when parsed, which would hide that the
  // token comes before the client.
  EXPECT_TRUE(a.json.starts_with(R"({"token":"srvs_)")) << a.json;
  EXPECT_NE(a.json.find(R"(,"client":{"id":")"), std::string::npos);
  json created = json::parse(a.json);
  EXPECT_TRUE(created["client"]["hint"].get<std::string>().starts_with("srvs_\u2026"));
  json listed = e.ok("list_api_clients");
  ASSERT_EQ(listed.size(), 1u);
  // The list identifies the token by its hash; the token itself appears in the answer to the
  // creation but not here.
  EXPECT_EQ(listed[0]["token_hash"], token_hash(created["token"].get<std::string>()));
  EXPECT_FALSE(listed[0].contains("token"));
  // An unknown id is a successful call that answers false, not an error.
  EXPECT_EQ(e.ok("revoke_api_client", {{"id", "nobody"}}), false);
  EXPECT_EQ(e.ok("revoke_api_client", {{"id", created["client"]["id"]}}), true);
  EXPECT_EQ(e.ok("list_api_clients"), json::array());
  // A registry cut off after its first brace makes both commands fail, each with its own prefix
  // before the reader's message.
  e.v.write(".zuzovidodod/clients.json", "{");
  EXPECT_TRUE(e.error("list_api_clients").starts_with("Could not read API clients: "));
  EXPECT_TRUE(
      e.error("revoke_api_client", {{"id", "x"}}).starts_with("Could not revoke API client: "));
}

TEST(ApiCommands, AccessLogIsCappedAtAThousand) {
  Env e;
  e.open();
  AccessEntry x;
  x.ts = {1'740'000'000, 0};
  x.client_id = "c";
  x.client_name = "C";
  x.action = "status";
  x.method = "GET";
  x.target = "/api/status";
  x.status = 200;
  // With the entry for "other" added below, the log holds 1003 entries, so a limit of 5000 can
  // show the cap of 1000 at work.
  for (int i = 0; i < 1002; ++i) ASSERT_TRUE(append_access_log(e.v.root(), x, 12));
  x.client_id = "other";
  ASSERT_TRUE(append_access_log(e.v.root(), x, 12));
  EXPECT_EQ(e.ok("read_access_log", {{"limit", 5000}}).size(), 1000u);
  EXPECT_EQ(e.ok("read_access_log", {{"limit", 0}}), json::array());
  // The limit allows three entries but one belongs to this client, so the filter and not the limit
  // decides the size.
  json mine = e.ok("read_access_log", {{"limit", 3}, {"clientId", "other"}});
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["client_id"], "other");
  // An explicit null for clientId means no filter, the same as leaving the key out.
  EXPECT_EQ(e.ok("read_access_log", {{"limit", 2}, {"clientId", nullptr}}).size(), 2u);
}

TEST(ApiCommands, StandingApprovalsAreListedAndRevoked) {
  Env e;
  e.open();
  // The second number is the fraction in nanoseconds: 500'000'000 is half a second, written as
  // ".500" in the answer below.
  const core::UtcTime t{1'700'000'000, 500'000'000};
  ASSERT_TRUE(save_grants(e.v.root(), {{"c", "C", "a.md", t}, {"c", "C", "b.md", t}}));
  IpcAnswer listed = e.call("list_approval_grants");
  EXPECT_EQ(
      listed.json,
      R"([{"client_id":"c","client_name":"C","target":"a.md","granted_at":"2023-11-14T22:13:20.500Z"},)"
      R"({"client_id":"c","client_name":"C","target":"b.md","granted_at":"2023-11-14T22:13:20.500Z"}])");
  const std::string before = e.v.read(".zuzovidodod/internal/approval-grants.json");
  EXPECT_EQ(e.ok("revoke_approval_grant", {{"clientId", "c"}, {"target", "z.md"}}), false);
  // A revocation that matches nothing leaves the stored file's content as it was.
  EXPECT_EQ(e.v.read(".zuzovidodod/internal/approval-grants.json"), before);
  // Client and target must both match, so the same client keeps its approval for b.md.
  EXPECT_EQ(e.ok("revoke_approval_grant", {{"clientId", "c"}, {"target", "a.md"}}), true);
  ASSERT_EQ(load_grants(e.v.root()).size(), 1u);
  EXPECT_EQ(load_grants(e.v.root())[0].target, "b.md");
  EXPECT_EQ(e.error("approve_secret_access",
                    {{"requestId", "r"}, {"approved", true}, {"remember", "Once"}}),
            "unknown remember value 'Once'");
  // No request with the id "r" was raised in this test; answering it is still a success with a
  // null result.
  EXPECT_TRUE(
      e.ok("approve_secret_access", {{"requestId", "r"}, {"approved", true}, {"remember", "once"}})
          .is_null());
}

TEST(ApiCommands, PairingWindow) {
  Env e;
  e.open();
  EXPECT_EQ(e.error("begin_extension_pairing", {{"scope", "Secrets"}}),
            "unknown scope 'Secrets' \u2014 expected notes or secrets");
  // The refused scope above must not have armed the window.
  EXPECT_EQ(e.ok("extension_pairing_status"), (json{{"armed", false}, {"secondsLeft", 0}}));
  EXPECT_TRUE(e.ok("begin_extension_pairing", {{"scope", "secrets"}}).is_null());
  IpcAnswer s = e.call("extension_pairing_status");
  // The window lasts 120 seconds and the answer counts whole seconds left. Once a fraction of a
  // second has passed, 119 remain, so both values are right.
  EXPECT_TRUE(s.json == R"({"armed":true,"secondsLeft":119})" ||
              s.json == R"({"armed":true,"secondsLeft":120})")
      << s.json;
  EXPECT_TRUE(e.ok("cancel_extension_pairing").is_null());
  EXPECT_EQ(e.ok("extension_pairing_status")["armed"], false);
}

TEST(ApiCommands, ServerStartStatusAndStop) {
  Env e;
  e.open();
  EXPECT_TRUE(e.ok("stop_local_api").is_null());  // nothing runs: nothing happens
  // The server gets a port of its own, written to the configuration first, so the test does not
  // depend on the default port being free.
  const std::uint16_t port = sorvel::testing::free_port();
  use_port(e.v.root(), port);
  json started = e.ok("start_local_api");
  EXPECT_EQ(started, "started on port " + std::to_string(port));
  json status = e.ok("local_api_status");
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["port"], port);
  // A second start is a success with another text, not an error, and the running server stays.
  EXPECT_EQ(e.ok("start_local_api"), "already running");
  EXPECT_TRUE(e.ok("stop_local_api").is_null());
  auto api = e.states->get<LocalApiState>();
  // The stop command answers before the server has ended; reading the status without this wait
  // could still show it running.
  sorvel::testing::wait_until([&] { return !api->is_running(); });
  EXPECT_EQ(e.call("local_api_status").json, R"({"running":false,"port":0})");
}

// The answer waits for the bind: a port another program holds is a failure, not a success.
TEST(ApiCommands, ATakenPortFailsTheStart) {
  Env e;
  e.open();
  // A second environment in the same process holds the port with a real server. It is declared
  // after `e`, so it is destroyed and its server stopped first.
  Env other;
  other.open();
  const std::uint16_t taken = sorvel::testing::free_port();
  use_port(other.v.root(), taken);
  ASSERT_TRUE(other.ok("start_local_api").is_string());
  use_port(e.v.root(), taken);
  // The capture has to exist before the start call, or the log line checked below would be missed.
  log::LogCapture capture;
  std::string err = e.error("start_local_api");
  EXPECT_EQ(err, "Failed to bind 127.0.0.1:" + std::to_string(taken) + ": Address already in use");
  EXPECT_TRUE(capture.contains("Local API server failed: Failed to bind"));
  // After the failed bind the status shows no running server, and the port is 0 instead of the one
  // that was asked for.
  EXPECT_EQ(e.call("local_api_status").json, R"({"running":false,"port":0})");
}

TEST(ApiCommands, ConnectAiTool) {
  Env e;
  e.open();
  EXPECT_EQ(e.error("connect_ai_tool", {{"scope", "Notes"}}),
            "unknown scope 'Notes' \u2014 expected notes or secrets");
  // The scope word is checked before a client is registered, so a refused call leaves no unused
  // token behind.
  EXPECT_TRUE(load_client_registry(e.v.root())->clients.empty());
  const std::uint16_t port = sorvel::testing::free_port();
  use_port(e.v.root(), port);
  // One call does the whole setup: it registers a client, switches the API on in the
  // configuration, starts the server and returns the text to paste. The checks below follow these
  // effects one by one.
  json r = e.ok("connect_ai_tool", {{"scope", "notes"}});
  EXPECT_EQ(r["scope"], "notes");
  EXPECT_EQ(r["port"], port);
  EXPECT_TRUE(core::read_config(e.v.root()).local_api_enabled.value_or(false));
  EXPECT_TRUE(e.states->get<LocalApiState>()->is_running());
  auto clients = load_client_registry(e.v.root())->clients;
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].name, "AI tool");
  EXPECT_EQ(clients[0].scope, ClientScope::Notes);
  const std::string snippet = r["snippet"];
  // Valid JSON as copied, with the entry where the clients look for it.
  auto doc = core::parse_ordered_json(snippet);
  ASSERT_TRUE(doc) << snippet;
  ASSERT_EQ(doc->size(), 1u) << snippet;
  // On a non-const document `[]` adds a missing key as null instead of failing, so the is_object
  // check is what catches a wrong path. The size is checked before this line for the same reason.
  // The pointer refers into `doc`, which must outlive it.
  nlohmann::ordered_json* entry = &(*doc)["mcpServers"]["sorvel"];
  ASSERT_TRUE(entry->is_object()) << snippet;
  EXPECT_TRUE(snippet.starts_with("{\n  \"mcpServers\": {\n    \"sorvel\": {\n      \"command\": ")) << snippet;
  EXPECT_EQ((*entry)["args"], nlohmann::ordered_json::array({"--mcp"}));
  EXPECT_FALSE(entry->contains("type"));
  const std::string token = (*entry)["env"]["SORVEL_API_TOKEN"];
  // The registry stores a hash, so the pasted token is matched by hashing it again.
  EXPECT_EQ(clients[0].token_hash, token_hash(token));
  // A port other than the MCP server's fallback travels in the entry.
  EXPECT_EQ((*entry)["env"]["SORVEL_API_PORT"], std::to_string(port));
  EXPECT_TRUE(snippet.ends_with("\n      }\n    }\n  }\n}")) << snippet;
  EXPECT_EQ(e.ok("get_exe_path"), json(std::filesystem::read_symlink("/proc/self/exe").string()));
}

// At port 9315 the entry leaves out SORVEL_API_PORT, unlike the free port in the test above. The
// first argument decides whether "type" is written: true here, while the pasted snippet has none.
TEST(ApiCommands, McpEntryAtTheDefaultPort) {
  auto entry = build_mcp_server_entry(true, "/usr/bin/sorvel", "tok", 9315);
  EXPECT_EQ(
      core::dump_compact(entry),
      R"({"type":"stdio","command":"/usr/bin/sorvel","args":["--mcp"],"env":{"SORVEL_API_TOKEN":"tok"}})");
  // The byte 0xff is not valid UTF-8, and nlohmann's dump throws on such strings by default. It is
  // replaced by U+FFFD, the bytes ef bf bd.
  EXPECT_EQ(build_mcp_server_entry(false, "/x\xff", "t", 9400)["command"], "/x\xef\xbf\xbd");
}

// `extra` holds further `key: value` lines for the page's header, each with its own newline at the
// end.
std::string memory(const std::string& id, const std::string& title, const std::string& updated,
                   const std::string& extra) {
  return sorvel::testing::page_text(id, title, "body\n", extra, updated);
}

// Three pages in one namespace cover the ways a page becomes stale or reviewed, next to two
// namespaces without pages. The folders are written out of order, b before a-2 before a, so the
// sorted answer cannot come from the order of creation.
TEST(ApiCommands, MemoryOverview) {
  Env e;
  e.open();
  EXPECT_EQ(e.ok("memory_overview"), json::array());
  e.v.write("ai/memory/b/.keep", "");
  e.v.write("ai/memory/a-2/x.md",
            memory("p1", "old", "2025-01-01T00:00:00Z",
                   "folder: ai/memory/a-2\nwritten_by_client: c1\nwritten_by_name: Agent\n"));
  // Stale because valid_until lies in the past, and reviewed because the page says so, although a
  // client wrote it. Without that key, as in x.md, a page written by a client counts as not
  // reviewed.
  e.v.write("ai/memory/a-2/y.md",
            memory("p2", "new", "2025-02-01T00:00:00Z",
                   "folder: ai/memory/a-2\nmemory_kind: semantic\nvalid_until: "
                   "2000-01-01T00:00:00Z\nreviewed: true\n"
                   "written_by_client: c1\n"));
  // Stale although valid_until is far ahead: being superseded is enough. It names no writing
  // client, so it counts as reviewed without the key.
  e.v.write(
      "ai/memory/a-2/z.md",
      memory("p3", "superseded", "2024-01-01T00:00:00Z",
             "folder: ai/memory/a-2\nsuperseded_by: new\nvalid_until: 2999-01-01T00:00:00Z\n"));
  e.v.write("ai/memory/a/.keep", "");
  // Reads are kept by page id, not by path: "p2" is y.md. The short fraction ".5Z" comes back as
  // ".500Z".
  e.v.write(".zuzovidodod/internal/memory-reads.json",
            R"({"pages": {"p2": {"last_read": "2025-03-01T10:00:00.5Z", "read_count": 4}}})");
  // A folder whose name is no namespace is left out, and the others still answer.
  e.v.write("ai/memory/has space/q.md",
            memory("p9", "q", "2025-01-01T00:00:00Z", "folder: ai/memory/has space\n"));
  log::LogCapture capture;
  json o = e.ok("memory_overview");
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0]["namespace"], "a");
  EXPECT_EQ(o[0]["pages"], json::array());
  EXPECT_EQ(o[1]["namespace"], "a-2");
  EXPECT_EQ(o[2]["namespace"], "b");
  // The folder that was left out is named in the log.
  EXPECT_TRUE(capture.contains("ai/memory/has space"));
  const json& pages = o[1]["pages"];
  ASSERT_EQ(pages.size(), 3u);
  // Pages come newest first by update time: February 2025, January 2025, then 2024. Staleness does
  // not push a page down, since the first one is stale.
  EXPECT_EQ(pages[0]["title"], "new");
  EXPECT_EQ(pages[0]["kind"], "semantic");
  EXPECT_EQ(pages[0]["stale"], true);
  EXPECT_EQ(pages[0]["reviewed"], true);
  EXPECT_EQ(pages[0]["read_count"], 4);
  EXPECT_EQ(pages[0]["last_read"], "2025-03-01T10:00:00.500Z");
  EXPECT_EQ(pages[1]["title"], "old");
  EXPECT_EQ(pages[1]["stale"], false);
  EXPECT_EQ(pages[1]["reviewed"], false);
  EXPECT_EQ(pages[1]["written_by_name"], "Agent");
  // A page without a record of reads gets the count 0 and a null time.
  EXPECT_EQ(pages[1]["read_count"], 0);
  EXPECT_TRUE(pages[1]["last_read"].is_null());
  EXPECT_TRUE(pages[1]["kind"].is_null());
  EXPECT_EQ(pages[2]["stale"], true);
  EXPECT_EQ(pages[2]["reviewed"], true);
  IpcAnswer raw = e.call("memory_overview");
  // The raw text fixes the order of the keys and shows that absent values are written as null, not
  // left out.
  EXPECT_NE(raw.json.find(
                R"({"path":"ai/memory/a-2/y.md","title":"new","kind":"semantic","stale":true,)"
                R"("reviewed":true,"written_by_name":null,"updated_at":"2025-02-01T00:00:00Z",)"
                R"("verified_on":null,"valid_until":"2000-01-01T00:00:00Z","superseded_by":null,)"
                R"("read_count":4,"last_read":"2025-03-01T10:00:00.500Z"})"),
            std::string::npos)
      << raw.json;
}

}  // namespace
}  // namespace sorvel::commands
