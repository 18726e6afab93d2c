// The MCP server's pieces in process: the line handling, the catalogue, and each tool's request
// as it leaves (against a scripted server that records it) and its answer handling.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <set>

#include "app/mcp/catalogue.h"
#include "app/mcp/resources.h"
#include "app/mcp/server.h"
#include "app/mcp/tools.h"
#include "app/net/test_http_server.h"
#include "app/pages/memory_guide.h"

namespace sorvel::mcp {
namespace {

using Json = nlohmann::ordered_json;
using sorvel::testing::ScriptedHttpServer;
using sorvel::testing::ScriptedReply;
using sorvel::testing::ScriptedRequest;

McpContext context(std::optional<int> port, std::string ns = "proj") {
  McpContext ctx;
  ctx.namespace_.namespace_ = std::move(ns);
  ctx.namespace_.source = cli::NamespaceSource::Environment;
  if (port) ctx.connection = make_connection("srvs_test_token_1234", static_cast<std::uint16_t>(*port));
  return ctx;
}

std::string answer(const McpContext& ctx, std::string_view line) {
  auto r = handle_line(ctx, line);
  return r ? serialize_response(*r) : std::string("<none>");
}

TEST(McpLoop, LineTable) {
  auto ctx = context(std::nullopt);
  struct Row {
    std::string_view line, out;
  } rows[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"nope"})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found: nope"}})"},
      {R"({"jsonrpc":"2.0","id":null,"method":"nope"})", "<none>"},
      {R"({"jsonrpc":"2.0","method":"ping"})", "<none>"},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"search"}})", "<none>"},
      {R"({"jsonrpc":"1.0","id":"a","method":"ping"})",
       R"({"jsonrpc":"2.0","id":"a","error":{"code":-32600,"message":"Invalid JSON-RPC version"}})"},
      {R"({"jsonrpc":"1.0","method":"ping"})", "<none>"},
      {R"(["2.0","ping",5])", R"({"jsonrpc":"2.0","id":5,"result":{}})"},
      {"  \t ", "<none>"},
      {R"({"jsonrpc":"2.0","id":2,"method":"notifications/initialized"})", "<none>"},
      {R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})",
       R"({"jsonrpc":"2.0","id":3,"result":{"protocolVersion":"2025-03-26","capabilities":{"tools":{},"resources":{},"prompts":{}},"serverInfo":{"name":"sorvel","version":"4.2.0"}}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"2030-01-01"}})",
       R"({"jsonrpc":"2.0","id":3,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{},"resources":{},"prompts":{}},"serverInfo":{"name":"sorvel","version":"4.2.0"}}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"search","arguments":{"query":"x"}}})",
       R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"Error: Vault not connected. Set SORVEL_API_TOKEN to a token from Settings > API in the desktop app."}],"isError":true}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"prompts/get","params":{"name":"Start-Session"}})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"Unknown prompt: Start-Session"}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"resources/read","params":{"uri":"sorvel://memory/proj"}})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32002,"message":"Unknown resource: sorvel://memory/proj"}})"},
  };
  for (const auto& row : rows) EXPECT_EQ(answer(ctx, row.line), row.out) << row.line;

  // Parse errors are answered with id null, whatever the line held.
  for (std::string_view bad : {R"({"jsonrpc":2.0,"id":1,"method":"ping"})",
                               R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
                               R"({"jsonrpc":"2.0","id":1,"method":"ping"} x)",
                               R"({"jsonrpc":"2.0","jsonrpc":"2.0","id":1,"method":"ping"})", "{", "null"}) {
    std::string out = answer(ctx, bad);
    EXPECT_TRUE(out.starts_with(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: )"))
        << bad << " -> " << out;
  }
}

TEST(McpLoop, ToolValueWrapping) {
  ScriptedHttpServer server([](const ScriptedRequest& r) {
    if (r.target == "/api/folders") return ScriptedReply{.body = R"(["a","b"])"};
    return ScriptedReply{.body = R"({"ok":true})"};
  });
  auto ctx = context(server.port());
  EXPECT_EQ(answer(ctx, R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"vault_status"}})"),
            R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"{\n  \"ok\": true\n}"}],"structuredContent":{"ok":true}}})");
  EXPECT_EQ(answer(ctx, R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"list_folders"}})"),
            R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"[\n  \"a\",\n  \"b\"\n]"}]}})");
}

TEST(McpLoop, PortFromEnvironment) {
  EXPECT_EQ(api_port_from(nullptr), 9315);
  EXPECT_EQ(api_port_from("+8080"), 8080);
  EXPECT_EQ(api_port_from("8080"), 8080);
  for (const char* bad : {"8080 ", " 8080", "70000", "-1", "", "+", "0x10", "123456", "0"})
    EXPECT_EQ(api_port_from(bad).error(), "SORVEL_API_PORT '" + std::string(bad) + "' is not a port (1-65535)");
}

TEST(McpLoop, PollPauseFromEnvironment) {
  EXPECT_EQ(poll_interval_from("1"), 1);
  EXPECT_EQ(poll_interval_from("0250"), 250);
  EXPECT_EQ(poll_interval_from("1000"), 1000);
  EXPECT_EQ(poll_interval_from(nullptr), std::nullopt);
  for (const char* bad : {"0", "1001", "60000", "+5", "-5", "5 ", "", "5ms", "99999"})
    EXPECT_EQ(poll_interval_from(bad), std::nullopt) << bad;
}

TEST(McpCatalogue, Shape) {
  auto without = build_tool_catalogue(false)["tools"];
  auto with = build_tool_catalogue(true)["tools"];
  ASSERT_EQ(without.size(), 10u);
  ASSERT_EQ(with.size(), 27u);
  EXPECT_EQ(without.front()["name"], "vault_status");
  EXPECT_EQ(without.back()["name"], "generate_bulk");
  EXPECT_EQ(with.back()["name"], "read_secret");
  std::set<std::string> names;
  int dashes = 0;
  for (const auto& t : with) {
    names.insert(t["name"].get<std::string>());
    std::string text = t.dump();
    for (std::size_t at = text.find("\u2014"); at != std::string::npos; at = text.find("\u2014", at + 1)) ++dashes;
  }
  EXPECT_EQ(names.size(), 27u);
  EXPECT_EQ(dashes, 7);
  EXPECT_EQ(with[2].dump(),
            R"x({"name":"read_page","description":"Read a page's content by its relative path","inputSchema":{"type":"object","properties":{"path":{"type":"string","description":"Relative path (e.g., general/2024-01-01-120000-my-page.md)"}},"required":["path"]}})x");
  for (int i : {0, 6}) EXPECT_EQ(with[i]["inputSchema"].dump(), R"({"type":"object","properties":{}})");
  for (int i : {1, 7}) EXPECT_FALSE(with[i]["inputSchema"].contains("required"));
  EXPECT_EQ(with[7]["inputSchema"]["properties"]["type"].dump(),
            R"({"type":"string","description":"Generation type: password, passphrase, memorable, pin, uuid","default":"password"})");
  EXPECT_EQ(with[9]["inputSchema"]["required"].dump(), R"(["type","count"])");
  EXPECT_EQ(with[10]["inputSchema"]["properties"]["kind"].dump(),
            R"({"type":"string","enum":["episodic","semantic","procedural"],"description":"What this memory is: episodic (what happened), semantic (what is true: decisions, facts), procedural (how we do things). Set it when creating a page."})");
  EXPECT_EQ(with[18]["inputSchema"]["properties"]["memories"]["items"]["required"].dump(), R"(["title","content"])");
  EXPECT_EQ(with[21]["inputSchema"]["required"].dump(), R"(["service","label","fields"])");
}

// Records each request and answers by route: 204 for DELETE, a memory page with meta for a
// memory read, else an object echoing nothing.
struct Capture {
  ScriptedHttpServer server{[](const ScriptedRequest& r) {
    if (r.method == "DELETE") return ScriptedReply{.status = 204, .reason = "No Content"};
    if (r.target.starts_with("/api/memory/proj/Plan"))
      return ScriptedReply{.body = R"({"content":"x","meta":{"updated_at":"2026-01-01T00:00:00Z"},"etag":"old"})"};
    if (r.target.starts_with("/api/pages/ai%2Faws.md/secret"))
      return ScriptedReply{.body = R"({"items":[{"label":"prod","fields":{"key":"AKIA1"}},{"label":"dev","fields":{"key":"AKIA2"}}]})"};
    if (r.target.starts_with("/api/pages/ai%2Fmy%20service.md/secret"))
      return ScriptedReply{.body = R"({"items":[{"label":"web/login","fields":{"pass word":"pw"}}]})"};
    if (r.target.ends_with("/bootstrap")) return ScriptedReply{.body = R"({"created":[]})"};
    return ScriptedReply{.body = R"({"ok":true})"};
  }};
  McpContext ctx = context(server.port());
  ToolResult call(std::string_view name, std::string_view args) {
    return handle_tool_call(ctx, name, Json::parse(args));
  }
};

TEST(McpTools, RequestsAsSent) {
  Capture c;
  struct Row {
    std::string_view tool, args, method, target, body;
  } rows[] = {
      {"vault_status", "{}", "GET", "/api/status", ""},
      {"list_pages", "[1]", "GET", "/api/pages", ""},
      {"list_pages", R"({"folder":"Work/Notes"})", "GET", "/api/pages?folder=Work%2FNotes", ""},
      {"read_page", R"({"path":"Projects/Plan A"})", "GET", "/api/pages/Projects%2FPlan%20A", ""},
      {"read_page", R"({"path":".."})", "GET", "/api/pages/%2E%2E", ""},
      {"create_page", R"({"title":"T","folder":3})", "POST", "/api/pages", R"({"title":"T","folder":"general","content":""})"},
      {"update_page", R"({"path":"a b","content":"c"})", "PUT", "/api/pages/a%20b", R"({"content":"c"})"},
      {"search", R"({"query":"a,b c"})", "GET", "/api/search?q=a%2Cb%20c", ""},
      {"list_folders", "{}", "GET", "/api/folders", ""},
      {"find_secrets", R"({"query":"aws"})", "GET", "/api/secrets?q=aws", ""},
      {"audit_secrets", "{}", "GET", "/api/audit/secrets", ""},
      {"rotation_due", "{}", "GET", "/api/audit/rotation", ""},
      {"store_secret", R"({"namespace":"other","service":"aws","label":"L"})", "POST", "/api/secrets",
       R"({"service":"aws","label":"L","fields":{},"tags":null,"agent_ns":"proj"})"},
      {"memory_upsert", R"({"namespace":"global","title":"T","content":"C","kind":"semantic"})", "PUT",
       "/api/memory/global",
       R"({"title":"T","content":"C","tags":null,"ttl_hours":null,"custom_meta":null,"kind":"semantic","valid_from":null,"valid_until":null,"superseded_by":null,"verified_on":null})"},
      {"memory_append", R"({"title":"..","text":"t"})", "POST", "/api/memory/proj/%2E%2E/append", R"({"text":"t"})"},
      {"memory_compact", R"({"title":"log","keep_sections":-1})", "POST", "/api/memory/proj/log/compact",
       R"({"keep_sections":10})"},
      {"memory_compact", R"({"title":"log","keep_sections":2.5})", "POST", "/api/memory/proj/log/compact",
       R"({"keep_sections":10})"},
      {"memory_compact", R"({"title":"log","keep_sections":3})", "POST", "/api/memory/proj/log/compact",
       R"({"keep_sections":3})"},
      {"memory_verify", R"({"title":"a/b"})", "POST", "/api/memory/proj/a%2Fb/verify", "{}"},
      {"memory_list", R"({"tag":"x y"})", "GET", "/api/memory/proj?tag=x%20y", ""},
      {"memory_read", R"({"title":"Plan","max_bytes":2000,"tail":true})", "GET",
       "/api/memory/proj/Plan?max_bytes=2000&tail=true", ""},
      {"memory_read", R"({"title":"Plan","tail":false})", "GET", "/api/memory/proj/Plan", ""},
      {"memory_read", R"({"title":".."})", "GET", "/api/memory/proj/%2E%2E", ""},
      {"memory_delete", R"({"title":"."})", "DELETE", "/api/memory/proj/%2E", ""},
      {"memory_bulk_upsert", R"({"memories":"any"})", "POST", "/api/memory/proj/bulk", R"({"memories":"any"})"},
      {"memory_search", R"({"query":"q","namespaces":["a",3,"b"],"limit":5})", "GET",
       "/api/memory/search?q=q&namespaces=a%2Cb&limit=5", ""},
      {"memory_search", R"({"query":"q","namespaces":[3]})", "GET", "/api/memory/search?q=q", ""},
  };
  for (const auto& row : rows) {
    std::size_t before = c.server.requests().size();
    auto r = c.call(row.tool, row.args);
    ASSERT_TRUE(r) << row.tool << ": " << r.error();
    auto reqs = c.server.requests();
    ASSERT_EQ(reqs.size(), before + 1) << row.tool;
    const auto& q = reqs.back();
    EXPECT_EQ(q.method, row.method) << row.tool;
    EXPECT_EQ(q.target, row.target) << row.tool;
    EXPECT_EQ(q.body, row.body) << row.tool;
    EXPECT_EQ(q.header("Authorization"), "Bearer srvs_test_token_1234");
    EXPECT_EQ(q.header("If-Match"), "") << row.tool;
  }
}

TEST(McpTools, IfMatchOnlyOnUpsertAndAppend) {
  Capture c;
  ASSERT_TRUE(c.call("memory_upsert", R"({"title":"T","content":"C","if_match":"e1"})"));
  EXPECT_EQ(c.server.requests().back().header("If-Match"), "e1");
  ASSERT_TRUE(c.call("memory_append", R"({"title":"T","text":"C","if_match":"e2"})"));
  EXPECT_EQ(c.server.requests().back().header("If-Match"), "e2");
  ASSERT_TRUE(c.call("update_page", R"({"path":"p","content":"C","if_match":"e3"})"));
  EXPECT_EQ(c.server.requests().back().header("If-Match"), "");
}

TEST(McpTools, AnswersAndFailures) {
  Capture c;
  auto read = c.call("memory_read", R"({"title":"Plan"})");
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["etag"], "2026-01-01T00:00:00Z");
  EXPECT_EQ(c.call("memory_delete", R"({"title":"x"})")->dump(), R"({"deleted":true})");
  auto boot = c.call("bootstrap_project", R"({"namespace":"other"})");
  ASSERT_TRUE(boot) << boot.error();
  EXPECT_EQ(boot->dump(),
            R"({"project":{"created":[]},"global":{"created":[]},"namespace":{"namespace":"proj","source":"environment","marker_path":null}})");
  auto reqs = c.server.requests();
  EXPECT_EQ(reqs[reqs.size() - 2].target, "/api/memory/proj/bootstrap");
  EXPECT_EQ(reqs.back().target, "/api/memory/global/bootstrap");
  auto secret = c.call("read_secret", R"({"reference":"sorvel://secret/ai/aws.md?block=dev#key","page":"other"})");
  ASSERT_TRUE(secret) << secret.error();
  EXPECT_EQ((*secret)["value"], "AKIA2");
  EXPECT_EQ((*secret)["reference"], "sorvel://secret/ai/aws.md?block=dev#key");
  // The reference handed back is the local API's own form of the parsed one: "/" stays in
  // every part, other bytes outside the unreserved set are escaped, and a block is named only
  // when the caller named one.
  auto only = c.call("read_secret", R"({"reference":"sorvel://secret/ai/my%20service.md#pass%20word"})");
  ASSERT_TRUE(only) << only.error();
  EXPECT_EQ((*only)["reference"], "sorvel://secret/ai/my%20service.md#pass%20word");
  auto named = c.call("read_secret", R"({"reference":"sorvel://secret/ai/my%20service.md?block=web%2Flogin#pass%20word"})");
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ((*named)["value"], "pw");
  EXPECT_EQ((*named)["reference"], "sorvel://secret/ai/my%20service.md?block=web/login#pass%20word");
  auto both = c.call("read_secret", R"({"reference":"sorvel://secret/ai/aws.md#key"})");
  ASSERT_FALSE(both);
  EXPECT_NE(both.error().find("prod"), std::string::npos) << both.error();
  EXPECT_NE(both.error().find("dev"), std::string::npos) << both.error();

  std::size_t sent = c.server.requests().size();
  struct Row {
    std::string_view tool, args, error;
  } rows[] = {
      {"Search", "{}", "Unknown tool: Search"},
      {" search", "{}", "Unknown tool:  search"},
      {"search", "{}", "Missing 'query' parameter"},
      {"read_page", "{}", "Missing 'path' parameter"},
      {"create_page", "{}", "Missing 'title' parameter"},
      {"update_page", R"({"path":"p"})", "Missing 'content' parameter"},
      {"memory_upsert", R"({"namespace":"other"})", "namespace must be 'proj' (this project) or 'global', got 'other'"},
      {"memory_upsert", "{}", "Missing 'title'"},
      {"memory_upsert", R"({"title":"t"})", "Missing 'content'"},
      {"memory_append", "{}", "Missing 'title' parameter"},
      {"memory_append", R"({"title":"t"})", "Missing 'text'"},
      {"memory_read", "{}", "Missing 'title' parameter"},
      {"memory_bulk_upsert", "{}", "Missing 'memories' parameter"},
      {"memory_search", "{}", "Missing 'query' parameter"},
      {"store_secret", "{}", "Missing 'service'"},
      {"store_secret", R"({"service":"s"})", "Missing 'label'"},
      {"read_secret", R"({"label":"x"})", "Missing 'page' or 'reference' parameter"},
      {"browser_login", "{}", "Missing 'page' parameter"},
      {"generate_bulk", "{}", "Missing 'type' parameter"},
      {"generate_bulk", R"({"type":"words"})", "Unknown type: words"},
      {"check_password_strength", "{}", "Missing 'password' parameter"},
  };
  for (const auto& row : rows) {
    auto r = c.call(row.tool, row.args);
    ASSERT_FALSE(r) << row.tool;
    EXPECT_EQ(r.error(), row.error) << row.tool;
  }
  EXPECT_EQ(c.server.requests().size(), sent);  // none of these sent a request
}

TEST(McpTools, ApiRefusalsAndTransport) {
  ScriptedHttpServer server([](const ScriptedRequest&) {
    return ScriptedReply{.status = 412, .reason = "Precondition Failed", .body = R"({"error":"stale"})"};
  });
  auto ctx = context(server.port());
  auto r = handle_tool_call(ctx, "memory_upsert", Json::parse(R"({"title":"t","content":"c","if_match":"e"})"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("API error 412")) << r.error();
  // A refused token is named by its hint, so that the config file holding it can be found.
  ScriptedHttpServer refusing([](const ScriptedRequest&) {
    return ScriptedReply{.status = 401, .reason = "Unauthorized", .body = "Invalid token"};
  });
  McpContext with_real_token = context(std::nullopt);
  with_real_token.connection = make_connection("srvs_" + std::string(60, 'a') + "1234", static_cast<std::uint16_t>(refusing.port()));
  auto refused = handle_tool_call(with_real_token, "read_page", Json::parse(R"({"path":"a.md"})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "API error 401 Unauthorized: Invalid token. Token srvs_…1234 is not one the vault open in Sorvel "
            "knows. Run `sorvel mcp doctor` to see which config file holds a stale token, or `sorvel mcp install "
            "<client>` to issue a fresh shared one");
  int port = 0;
  { ScriptedHttpServer gone([](const ScriptedRequest&) { return ScriptedReply{}; }); port = gone.port(); }
  auto down = handle_tool_call(context(port), "vault_status", Json::object());
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().starts_with("Request failed: ")) << down.error();
}

TEST(McpTools, WithoutConnection) {
  auto ctx = context(std::nullopt);
  auto guide = handle_tool_call(ctx, "memory_guide", Json::object());
  ASSERT_TRUE(guide);
  EXPECT_EQ((*guide)["guide"].get<std::string>().size(), 4464u);
  EXPECT_EQ((*guide)["namespace"]["namespace"], "proj");
  for (const char* tool : {"generate_password", "vault_status", "nope"})
    EXPECT_EQ(handle_tool_call(ctx, tool, Json::object()).error(), kNotConnected);
}

TEST(McpTools, Generators) {
  Capture c;
  auto pw = c.call("generate_password", "{}");
  ASSERT_TRUE(pw);
  EXPECT_EQ((*pw)["value"].get<std::string>().size(), 20u);
  EXPECT_TRUE(pw->contains("entropy_bits") && pw->contains("strength"));
  auto pin = c.call("generate_password", R"({"type":"pin"})");
  EXPECT_EQ((*pin)["value"].get<std::string>().size(), 6u);
  auto uuid = c.call("generate_password", R"({"type":"uuid"})");
  ASSERT_EQ(uuid->size(), 1u);
  EXPECT_EQ((*uuid)["value"].get<std::string>()[14], '4');
  auto phrase = c.call("generate_password", R"({"type":"passphrase","word_count":4,"separator":1})");
  std::string words = (*phrase)["value"];
  EXPECT_EQ(std::count(words.begin(), words.end(), '-'), 3) << words;
  auto pins = c.call("generate_bulk", R"({"type":"pin","count":3})");
  ASSERT_EQ(pins->size(), 3u);
  for (const auto& p : *pins) EXPECT_EQ(p.get<std::string>().size(), 12u);
  EXPECT_EQ(c.call("generate_bulk", R"({"type":"uuid","count":0})")->size(), 1u);
  EXPECT_EQ(c.call("generate_bulk", R"({"type":"uuid","count":5000})")->size(), 1000u);
  auto strength = c.call("check_password_strength", R"({"password":"correct horse"})");
  std::vector<std::string> keys;
  for (auto it = strength->begin(); it != strength->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"entropy_bits", "crack_time_display", "score", "label", "suggestions"}));
  EXPECT_TRUE(c.server.requests().empty());
}

TEST(McpTools, BrowserLoginPolls) {
  set_browser_poll_interval_ms(1);
  std::atomic<int> polls{0};
  ScriptedHttpServer server([&](const ScriptedRequest& r) {
    if (r.method == "POST") return ScriptedReply{.body = R"({"job_id":"j 1"})"};
    if (r.target == "/api/browser/login/never") return ScriptedReply{.body = R"({"state":"queued"})"};
    return ScriptedReply{.body = ++polls == 3 ? R"({"id":"j 1","state":"done","ok":true,"message":"ok"})"
                                              : R"({"state":"taken"})"};
  });
  auto ctx = context(server.port());
  auto done = handle_tool_call(ctx, "browser_login", Json::parse(R"({"page":"ai/gh.md","submit":"no"})"));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ((*done)["state"], "done");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].target, "/api/browser/login/ai%2Fgh.md");
  EXPECT_EQ(reqs[0].body, R"({"label":null,"url":null,"submit":true})");
  EXPECT_EQ(reqs[1].target, "/api/browser/login/j%201");

  ScriptedHttpServer slow([&](const ScriptedRequest& r) {
    if (r.method == "POST") return ScriptedReply{.body = R"({"job_id":"never"})"};
    return ScriptedReply{.body = R"({"state":"queued"})"};
  });
  auto pending = handle_tool_call(context(slow.port()), "browser_login", Json::parse(R"({"page":"p"})"));
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->dump(),
            R"({"id":"never","state":"pending","message":"the browser has not reported back yet; check the page in the browser"})");
  EXPECT_EQ(slow.requests().size(), 91u);
  set_browser_poll_interval_ms(1000);
}

TEST(McpResources, ListReadAndPrompts) {
  ScriptedHttpServer server([](const ScriptedRequest& r) {
    if (r.target == "/api/memory/proj")
      return ScriptedReply{.body = R"([{"meta":{"title":"Design notes/2025"}},{"meta":{}},
        {"meta":{"title":"d","memory_kind":"semantic"},"stale":true,"reviewed":false}])"};
    if (r.target == "/api/memory/global") return ScriptedReply{.status = 500, .reason = "Oops"};
    if (r.target == "/api/memory/proj/a%2Fb") return ScriptedReply{.body = R"({"content":"hi","meta":{}})"};
    return ScriptedReply{.status = 404, .reason = "Not Found", .body = R"({"error":"missing"})"};
  });
  auto ctx = context(server.port());
  auto list = list_resources(ctx)["resources"];
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1]["uri"], "sorvel://memory/proj/Design%20notes%2F2025");
  EXPECT_EQ(list[1]["name"], "proj/Design notes/2025");
  EXPECT_EQ(list[1]["description"], "memory memory in namespace 'proj'");
  EXPECT_EQ(list[2]["description"], "semantic memory in namespace 'proj', stale, not yet reviewed by the vault owner");
  EXPECT_EQ(list_resources(context(std::nullopt))["resources"].size(), 1u);

  auto page = read_resource(ctx, Json::parse(R"({"uri":"sorvel://memory/proj/a/b"})"));
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->dump(),
            R"({"contents":[{"uri":"sorvel://memory/proj/a/b","mimeType":"text/markdown","text":"hi","_meta":{"stale":false,"reviewed":true,"etag":null}}]})");
  auto other = read_resource(ctx, Json::parse(R"({"uri":"sorvel://memory/other/x"})"));
  EXPECT_EQ(other.error().message, "namespace must be 'proj' (this project) or 'global', got 'other'");
  EXPECT_EQ(read_resource(ctx, Json::parse(R"({"uri":"sorvel://memory/proj/"})")).error().code, -32002);
  EXPECT_EQ(read_resource(context(std::nullopt), Json::parse(R"({"uri":"sorvel://memory/proj/x"})")).error().message,
            kNotConnected);
  auto guide = read_resource(context(std::nullopt), Json::parse(R"({"uri":"sorvel://memory-guide"})"));
  EXPECT_EQ((*guide)["contents"][0]["text"].get<std::string>(), MEMORY_GUIDE);

  auto start = get_prompt(ctx, Json::parse(R"({"name":"start-session","arguments":{"task":"fix login"}})"));
  std::string text = (*start)["messages"][0]["content"]["text"];
  EXPECT_TRUE(text.ends_with("and what you could not find.\n\nThe task: fix login")) << text;
  EXPECT_NE(text.find("Read the 'proj' memories"), std::string::npos);
  auto end = get_prompt(ctx, Json::parse(R"({"name":"end-session","arguments":{"summary":" done "}})"));
  EXPECT_NE((*end)["messages"][0]["content"]["text"].get<std::string>().find("summary:  done \n"), std::string::npos);
  EXPECT_EQ(get_prompt(ctx, Json::parse(R"({"name":"end-session","arguments":{"summary":"  "}})")).error().message,
            "Missing 'summary' argument");
  EXPECT_EQ(list_prompts()["prompts"].size(), 3u);
}

}  // namespace
}  // namespace sorvel::mcp
