// `sorvel --mcp` as an AI tool runs it: raw lines through a pipe, and the official MCP client
// (tests/npm/mcp_client.mjs) spawning the real binary against a real local API server or, for
// the routes this build does not serve yet, a scripted one.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/net/test_http_server.h"
#include "app/token/token.h"
#include "tests/api_harness.h"
#include "tests/cli_process.h"
#include "tests/mcp_client.h"
#include "tests/peer.h"
#include "tests/peer_util.h"
#include "tests/temp_home.h"

namespace sorvel::testing {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;

// Every run of the server here works in the namespace "proj".
const std::map<std::string, std::string> kAgentNamespace{{"SORVEL_AGENT_NS", "proj"}};

// The whole reply is compared as text, id included, so a request checked against it must carry id
// 4. The string has no line feed: the split lines of the first test match it as it stands, while a
// check on raw output has to add one.
const char* kNotConnected =
    R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"Error: Vault not connected. Set SORVEL_API_TOKEN to a token from Settings > API in the desktop app."}],"isError":true}})";

// Nine lines go in and five replies come out. The empty line, the blank one, the call without an
// id and the request whose id is null get no reply, so the answers are those to ids 1 and 7, the
// array, and ids 4 and 9, in input order.
TEST(McpProcess, RawLinesThroughAPipe) {
  TempHome home(kAgentNamespace);
  std::string input =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\n"
      "\n"
      " \t \n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"name\":\"search\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"nope\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"nope\"}\n"
      "[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]\n"
      "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"tools/call\",\"params\":{\"name\":\"search\",\"arguments\":{\"query\":\"x\"}}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"ping\"}";  // no final line feed
  auto run = run_sorvel({"--mcp"}, home.env(), input);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");  // no token: not a word on standard error
  std::vector<std::string> lines;
  // Splitting this way also proves that the last reply ends in a line feed although the last
  // request did not. The assertion has to leave the test on npos: npos + 1 wraps to 0, and the
  // loop would start over without end.
  for (std::size_t at = 0; at < run.out.size();) {
    std::size_t nl = run.out.find('\n', at);
    ASSERT_NE(nl, std::string::npos) << run.out;
    lines.push_back(run.out.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found: nope"}})");
  // The array is valid JSON, yet it is refused as a whole with a null id, and the ping inside it
  // is not answered. Only the start of the message is compared, which leaves its detail free to
  // change.
  EXPECT_TRUE(lines[2].starts_with(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: )"));
  // A tool that cannot run answers with a normal result marked isError, unlike the unknown method
  // above, which gets a JSON-RPC error.
  EXPECT_EQ(lines[3], kNotConnected);
  EXPECT_EQ(lines[4], R"({"jsonrpc":"2.0","id":9,"result":{}})");
}

// Two kinds of bad input with different outcomes: a byte that is not UTF-8 ends the server, while
// a line that is too long costs one error reply and the next line is still served.
TEST(McpProcess, InvalidUtf8EndsAndLongLinesAreRefused) {
  TempHome home(kAgentNamespace);
  // The byte 0xff cannot occur in UTF-8. The ping with id 2 behind it must stay unanswered, which
  // shows that reading stopped there; the reply already given to id 1 still comes out, and the
  // exit status is still 0.
  auto bad = run_sorvel({"--mcp"}, home.env(),
                        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n\"\xff\"\n"
                        "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n");
  EXPECT_EQ(bad.status, 0);
  EXPECT_EQ(bad.out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
  EXPECT_EQ(bad.err, "[mcp] standard input is not valid UTF-8; stopping\n");

  // 8u << 20 is 8388608, so 8388618 letters and two quotes make 8388620 bytes, 12 over the limit.
  // The line is a valid JSON string, so its length is the only reason to call it a parse error.
  std::string longline = "\"" + std::string((8u << 20) + 10, 'a') + "\"\n";
  auto big = run_sorvel({"--mcp"}, home.env(), longline + "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n");
  EXPECT_EQ(big.status, 0);
  EXPECT_EQ(big.out,
            "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error: line longer than "
            "8388608 bytes\"}}\n{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n");
}

TEST(McpProcess, StartupMessages) {
  ApiServer server;
  TempHome home(kAgentNamespace);
  const std::string port = std::to_string(server.port());
  std::string token = server.add_client("agent", ClientScope::Secrets);
  auto ok = run_sorvel({"--mcp"}, home.env({{"SORVEL_API_TOKEN", token}, {"SORVEL_API_PORT", port}}));
  EXPECT_EQ(ok.status, 0);
  // The message names the token by its hint, so the full token is not expected on standard error.
  EXPECT_EQ(ok.err, "[mcp] Connected to Sorvel on port " + port + " as " + token_hint(token) + " (Secrets scope)\n");
  auto refused = run_sorvel({"--mcp"}, home.env({{"SORVEL_API_TOKEN", "srvn_0123456789"}, {"SORVEL_API_PORT", port}}));
  EXPECT_EQ(refused.err,
            "[mcp] Token " + token_hint("srvn_0123456789") + " is not one the vault open in Sorvel knows; every tool call will be refused "
            "until it is replaced. Run `sorvel mcp doctor` to see which config file holds a stale token, or `sorvel "
            "mcp install <client>` to issue a fresh shared one.\n");
  // The scripted server lives only inside the braces below. Its port number is kept after it is
  // destroyed, which gives a port where a connection is expected to fail.
  int gone_port = 0;
  { ScriptedHttpServer gone([](const ScriptedRequest&) { return ScriptedReply{}; }); gone_port = gone.port(); }
  auto down = run_sorvel({"--mcp"}, home.env({{"SORVEL_API_TOKEN", "short"}, {"SORVEL_API_PORT", std::to_string(gone_port)}}));
  EXPECT_EQ(down.err, "[mcp] Sorvel is not reachable on port " + std::to_string(gone_port) +
                          ". Open the app and unlock the vault; tool calls retry on each request.\n");
  // A port typed wrong: no connection, and the token goes nowhere.
  for (const char* value : {"abc", "", "0", "65536"}) {
    // One value is no number, one is set but empty, and 0 and 65536 lie just outside the range
    // 1-65535. The empty one is reported like the others and not taken as unset.
    auto unusable = run_sorvel({"--mcp"}, home.env({{"SORVEL_API_TOKEN", token}, {"SORVEL_API_PORT", value}}),
                               "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"tools/call\",\"params\":{\"name\":"
                               "\"search\",\"arguments\":{\"query\":\"x\"}}}\n");
    EXPECT_EQ(unusable.status, 0);
    EXPECT_EQ(unusable.err, "[mcp] SORVEL_API_PORT '" + std::string(value) + "' is not a port (1-65535)\n");
    // With an unusable port the tool call gets the same reply as with no token at all, although a
    // valid token is set.
    EXPECT_EQ(unusable.out, std::string(kNotConnected) + "\n");
  }
  ScriptedHttpServer locked([](const ScriptedRequest&) { return ScriptedReply{.status = 423, .reason = "Locked"}; });
  auto other = run_sorvel({"--mcp"}, home.env({{"SORVEL_API_TOKEN", "short"}, {"SORVEL_API_PORT", std::to_string(locked.port())}}));
  // The hint for a token as short as this one is the ellipsis alone, so none of its characters are
  // shown.
  EXPECT_EQ(other.err, "[mcp] Sorvel answered 423 on port " + std::to_string(locked.port()) +
                           " for \u2026; the vault may be locked. Tool calls retry on each request.\n");
}

TEST(McpClientPeer, WithoutTokenAndAgainstTheLocalApi) {
  SORVEL_REQUIRE_PEER(mcp_client_installed(), "node with @modelcontextprotocol/sdk (tests/npm)");
  TempHome home(kAgentNamespace);
  // The client's report keeps the order of the plan: results of "calls" come back under "calls",
  // of "resources" under "reads" and of "prompts" under "gets". The report's own "resources" and
  // "prompts" are the lists the server offers.
  Json plan = {{"calls", {{{"name", "memory_guide"}}, {{"name", "search"}, {"arguments", {{"query", "x"}}}}}},
               {"resources", {"sorvel://memory-guide", "sorvel://memory/proj/x"}},
               {"prompts", {{{"name", "end-session"}, {"arguments", Json::object()}},
                            {{"name", "review-memory"}}}}};
  auto bare = run_mcp_client(home.env(), plan);
  EXPECT_EQ(bare["server"]["name"], "sorvel");
  // The tool list depends on the connection: 10 tools without a token here, 27 with a Secrets
  // token below. Adding a tool means changing these counts.
  EXPECT_EQ(bare["tools"].size(), 10u);
  // size() counts bytes, not characters. The same guide is read again as a resource further down,
  // so an edit to its text changes both numbers.
  EXPECT_EQ(bare["calls"][0]["structuredContent"]["guide"].get<std::string>().size(), 4464u);
  EXPECT_EQ(bare["calls"][0]["structuredContent"]["namespace"]["source"], "environment");
  EXPECT_EQ(bare["calls"][1]["isError"], true);
  EXPECT_TRUE(mcp_text_of(bare["calls"][1]).starts_with("Error: Vault not connected."));
  EXPECT_EQ(bare["resources"].size(), 1u);
  EXPECT_EQ(bare["templates"][0]["uriTemplate"], "sorvel://memory/{namespace}/{title}");
  EXPECT_EQ(bare["reads"][0]["contents"][0]["text"].get<std::string>().size(), 4464u);
  // Reading a memory page without a vault is a protocol error with a code, where the search call
  // above fails inside its result.
  EXPECT_EQ(bare["reads"][1]["error"]["code"], -32002);
  EXPECT_EQ(bare["prompts"].size(), 3u);
  // "end-session" with empty arguments is refused as invalid parameters, while "review-memory"
  // needs none and fills in the namespace from the environment.
  EXPECT_EQ(bare["gets"][0]["error"]["code"], -32602);
  EXPECT_NE(bare["gets"][1]["messages"][0]["content"]["text"].get<std::string>().find("'proj'"), std::string::npos);
  EXPECT_EQ(bare["stderr"], "");

  ApiServer server;
  std::string token = server.add_client("agent", ClientScope::Secrets);
  Json calls = {{"calls", {{{"name", "vault_status"}}, {{"name", "generate_password"}, {"arguments", {{"type", "pin"}}}},
                           {{"name", "Search"}}}}};
  auto live = run_mcp_client(home.env({{"SORVEL_API_TOKEN", token}, {"SORVEL_API_PORT", std::to_string(server.port())}}),
                         calls);
  EXPECT_EQ(live["tools"].size(), 27u);
  EXPECT_EQ(live["calls"][0]["structuredContent"]["status"], "ok") << live["calls"][0].dump();
  EXPECT_EQ(live["calls"][1]["structuredContent"]["value"].get<std::string>().size(), 6u);
  // Tool names are matched by case: "Search" is unknown though "search" exists.
  EXPECT_EQ(mcp_text_of(live["calls"][2]), "Error: Unknown tool: Search");
  EXPECT_TRUE(live["stderr"].get<std::string>().starts_with("[mcp] Connected to Sorvel on port "));
}

// Every tool once, through the official client, against a scripted API that answers each
// route the tools use.
TEST(McpClientPeer, EveryToolAgainstScriptedRoutes) {
  SORVEL_REQUIRE_PEER(mcp_client_installed(), "node with @modelcontextprotocol/sdk (tests/npm)");
  std::atomic<int> polls{0};
  // The first matching branch answers, so their order matters. DELETE comes before the path
  // checks, and whatever matches nothing gets an object that repeats its target, which lets a
  // check below see how the path was encoded.
  ScriptedHttpServer api([&](const ScriptedRequest& r) {
    const std::string& t = r.target;
    if (r.method == "DELETE") return ScriptedReply{.status = 204, .reason = "No Content"};
    if (t == "/api/memory/proj" || t == "/api/memory/global")
      return ScriptedReply{.body = R"([{"meta":{"title":"conventions","memory_kind":"procedural"},"stale":false,"reviewed":true}])"};
    if (t.starts_with("/api/pages/ai%2Faws.md/secret"))
      return ScriptedReply{.body = R"({"items":[{"label":"prod","fields":{"key":"AKIA1"}}]})"};
    if (r.method == "POST" && t.starts_with("/api/browser/login/")) return ScriptedReply{.body = R"({"job_id":"j1"})"};
    // Polls one and two see "queued" and the third sees "done". A fourth would see "queued" again,
    // so the tool has to keep polling until the job is done and then stop.
    if (t == "/api/browser/login/j1")
      return ScriptedReply{.body = ++polls == 3 ? R"({"id":"j1","state":"done","ok":true,"message":"filled"})"
                                                : R"({"id":"j1","state":"queued"})"};
    // This reply says reviewed is false while the list above says true for the same title. The
    // check on the resource's _meta can therefore tell which of the two it came from.
    if (t.starts_with("/api/memory/proj/conventions"))
      return ScriptedReply{.body = R"({"content":"use tabs","stale":false,"reviewed":false,"meta":{"updated_at":"2026-01-02T00:00:00Z"}})"};
    return ScriptedReply{.body = R"({"ok":true,"target":")" + t + "\"}"};
  });
  TempHome home(kAgentNamespace);
  Json plan;
  // The checks below find their call by its position, so a call inserted in the middle shifts
  // them. Places 0 to 26 hold each tool once and must succeed; place 27 is the one meant to fail.
  plan["calls"] = {
      {{"name", "vault_status"}},
      {{"name", "list_pages"}, {"arguments", {{"folder", "Work/Notes"}}}},
      {{"name", "read_page"}, {"arguments", {{"path", "Projects/Plan A"}}}},
      {{"name", "create_page"}, {"arguments", {{"title", "T"}}}},
      {{"name", "update_page"}, {"arguments", {{"path", "p"}, {"content", "c"}}}},
      {{"name", "search"}, {"arguments", {{"query", "a b"}}}},
      {{"name", "list_folders"}},
      {{"name", "generate_password"}},
      {{"name", "check_password_strength"}, {"arguments", {{"password", "hunter2"}}}},
      {{"name", "generate_bulk"}, {"arguments", {{"type", "uuid"}, {"count", 3}}}},
      {{"name", "memory_upsert"}, {"arguments", {{"title", "t"}, {"content", "c"}}}},
      {{"name", "memory_append"}, {"arguments", {{"title", "t"}, {"text", "c"}}}},
      {{"name", "memory_search"}, {"arguments", {{"query", "q"}}}},
      {{"name", "memory_compact"}, {"arguments", {{"title", "session-log"}}}},
      {{"name", "memory_verify"}, {"arguments", {{"title", "t"}}}},
      {{"name", "memory_list"}},
      {{"name", "memory_read"}, {"arguments", {{"title", "conventions"}}}},
      {{"name", "memory_delete"}, {"arguments", {{"title", "t"}}}},
      {{"name", "memory_bulk_upsert"}, {"arguments", {{"memories", Json::array()}}}},
      {{"name", "memory_guide"}},
      {{"name", "bootstrap_project"}},
      {{"name", "store_secret"}, {"arguments", {{"service", "aws"}, {"label", "L"}, {"fields", {{"key", "v"}}}}}},
      {{"name", "find_secrets"}},
      {{"name", "rotation_due"}},
      {{"name", "browser_login"}, {"arguments", {{"page", "ai/gh.md"}}}},
      {{"name", "audit_secrets"}},
      {{"name", "read_secret"}, {"arguments", {{"reference", "sorvel://secret/ai/aws.md#key"}}}},
      {{"name", "memory_upsert"}, {"arguments", {{"namespace", "other"}, {"title", "t"}, {"content", "c"}}}},
  };
  // In nlohmann::json the braces make an array with one element, not a plain string.
  plan["resources"] = {"sorvel://memory/proj/conventions"};
  auto report = run_mcp_client(home.env({{"SORVEL_API_TOKEN", "srvs_abcdefghijkl"}, {"SORVEL_API_PORT", std::to_string(api.port())}}),
                           plan);
  // This must stop the test on a mismatch: indexing a non-const JSON array past its end appends
  // nulls instead of failing.
  ASSERT_EQ(report["calls"].size(), 28u);
  for (std::size_t i = 0; i < 27; ++i) {
    const auto& c = report["calls"][i];
    EXPECT_FALSE(c.value("isError", false)) << plan["calls"][i].dump() << " -> " << c.dump();
  }
  // The page path travels as one URL segment, so its slash becomes %2F and its space %20.
  EXPECT_EQ(report["calls"][2]["structuredContent"]["target"], "/api/pages/Projects%2FPlan%20A");
  // A missing key reads as null here, so this holds both when structuredContent is absent and when
  // it is null.
  EXPECT_EQ(report["calls"][9]["structuredContent"], nullptr);  // an array: content only
  EXPECT_EQ(report["calls"][16]["structuredContent"]["etag"], "2026-01-02T00:00:00Z");
  // The DELETE reply is a 204 without a body, so this value is made by the server itself.
  EXPECT_EQ(report["calls"][17]["structuredContent"]["deleted"], true);
  EXPECT_EQ(report["calls"][24]["structuredContent"]["state"], "done");
  // The part of the reference after # picks one field: "key" in the scripted block gives its value
  // alone, not the block.
  EXPECT_EQ(report["calls"][26]["structuredContent"]["value"], "AKIA1");
  // The scripted API would have accepted this call like the earlier upsert, so the refusal is the
  // server's own.
  EXPECT_EQ(mcp_text_of(report["calls"][27]),
            "Error: namespace must be 'proj' (this project) or 'global', got 'other'");
  // The guide comes first, then one page from each of the two namespace lists, proj before global.
  ASSERT_EQ(report["resources"].size(), 3u);
  EXPECT_EQ(report["resources"][1]["uri"], "sorvel://memory/proj/conventions");
  EXPECT_EQ(report["resources"][2]["description"], "procedural memory in namespace 'global'");
  EXPECT_EQ(report["reads"][0]["contents"][0]["text"], "use tabs");
  EXPECT_EQ(report["reads"][0]["contents"][0]["_meta"]["reviewed"], false);
}

}  // namespace
}  // namespace sorvel::testing
