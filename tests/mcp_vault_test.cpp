// `sorvel --mcp` driven by the official MCP client against the real local API over a real vault
// (the route tests' fixture vault, its blocks sealed, its search index open): the protocol
// versions the client and the server settle on, every tool answered by the real routes, and a
// browser login that the extension never reports back.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/local_api/browser_jobs.h"
#include "app/local_api/routes/secret_reference.h"
#include "app/mcp/server.h"
#include "app/pages/memory_guide.h"
#include "app/pages/memory_pages.h"
#include "app/pages/secret.h"
#include "core/util/encoding.h"
#include "core/util/json.h"
#include "core/vault/settings_file.h"
#include "tests/api_vault_fixture.h"
#include "tests/mcp_client.h"
#include "tests/peer_util.h"
#include "tests/serve_process.h"
#include "tests/peer.h"
#include "tests/temp_home.h"
#include "tests/wait.h"

namespace sorvel::testing {
namespace {
using Json = nlohmann::json;

const std::map<std::string, std::string> kMcpVaultAgentNamespace{{"SORVEL_AGENT_NS", "proj"}};

// What the agent's `sorvel --mcp` talks to, and what the checks read back: the vault's folder,
// the route's own answer to a GET, the memory pages.
struct McpVault {
  virtual ~McpVault() = default;
  virtual std::map<std::string, std::string> env(std::map<std::string, std::string> more = {}) const = 0;
  virtual fs::path root() const = 0;
  // The route's own answer to the agent's GET, as JSON.
  virtual Json get(const std::string& target) const = 0;
  std::optional<PageSummary> memory(const std::string& ns, const std::string& title) const {
    auto found = find_memory_page(root(), ns, title);
    return found ? *found : std::nullopt;
  }
};

// The fixture vault behind a real API server, a Secrets client for the agent whose secret reads
// every policy allows, and a browser extension that counts as connected.
struct HarnessVault : McpVault {
  ApiServer server;
  TempHome home{kMcpVaultAgentNamespace};
  std::string token, extension;
  HarnessVault() {
    fixture(server);
    // Each of the agent's requests counts against the secret-read limit of a Secrets client; the
    // plans here make more than the 15 a minute of a new vault.
    server.set_setting("secret_read_rate_limit_per_minute", "1000");
    server.services().policy = [](const ClientToken&, std::string_view, std::string_view) {
      return PolicyVerdict::allow();
    };
    token = server.add_client("agent", ClientScope::Secrets);
    extension = server.add_client("Browser extension", ClientScope::Secrets, {}, "extension");
    BrowserJobs& jobs = *server.services().jobs;
    std::lock_guard lock(jobs.mutex);
    jobs.last_poll = jobs.clock().steady();
  }
  std::map<std::string, std::string> env(std::map<std::string, std::string> more = {}) const override {
    more["SORVEL_API_TOKEN"] = token;
    more["SORVEL_API_PORT"] = std::to_string(server.port());
    return home.env(std::move(more));
  }
  fs::path root() const override { return server.root(); }
  Json get(const std::string& target) const override {
    auto r = server.curl({.target = target, .headers = {"Authorization: Bearer " + token}});
    EXPECT_EQ(r.status, 200) << target << ": " << r.body;
    return Json::parse(r.body, nullptr, false);
  }
};

// `sorvel serve run` of a temporary vault whose policy allows everything, with the fixture's
// pages that the tools read (its block sealed under the vault's key, the pages indexed) and a
// Secrets client registered through the command line.
struct ServedVault : McpVault {
  ServeVault vault;
  TempHome home{kMcpVaultAgentNamespace};
  std::string token;
  std::optional<Served> served;
  int port = 0;
  ServedVault() {
    vault.set_policy(kAllowAll);
    auto config = core::parse_ordered_json(read_file(core::config_path(vault.vault)));
    EXPECT_TRUE(config);
    if (config) {
      (*config)["secret_read_rate_limit_per_minute"] = 1000;
      std::ofstream(core::config_path(vault.vault), std::ios::binary) << core::dump_pretty(*config);
    }
    auto sealed = seal_secret_blocks("# Bank\n:::secret[Login]\nuser: me\npassword: " + std::string(kSecretValue) +
                                         "\n:::\nafter line",
                                     std::as_const(vault.key).span());
    EXPECT_TRUE(sealed);
    const std::vector<std::pair<std::string, std::string>> pages = {
        {"notes/plain.md", front("p-plain", "Plain", "notes") + "line one\r\nline two\n"},
        {"notes/bank.md", front("p-bank", "Bank", "notes", "tags:\n- Travel\n") + sealed.value_or("") + "\n"},
        {"notes/sub/deep.md", front("p-deep", "Deep", "notes/sub", "tags:\n- travel\n") + "d\n"},
        {"ai/memory/agent/m.md", front("p-mem", "Mem", "ai/memory/agent") + "remember\n"},
    };
    for (const auto& [path, text] : pages) {
      fs::create_directories((vault.vault / path).parent_path());
      std::ofstream(vault.vault / path, std::ios::binary) << text;
    }
    {
      // Serve mode opens the index it finds and indexes what changes after: pages written
      // straight to disk are indexed here, as the desktop would have.
      SearchState search;
      EXPECT_TRUE(open_search_index(vault.vault, search));
      if (search.engine) {
        auto lock = search.mutex.lock();
        EXPECT_TRUE(rebuild_index_from_pages(*search.engine, collect_search_docs(vault.vault)));
      }
    }
    token = vault.new_token(true);
    vault.make_key_file();
    served.emplace(std::vector<std::string>{"serve", "run", "--vault", vault.vault.string(), "--key-file",
                                            vault.key_file().string(), "--port", "0"},
                   vault.env());
    port = served->port();
    EXPECT_GT(port, 0) << served->err;
  }
  ~ServedVault() override {
    if (served) {
      EXPECT_EQ(served->stop(), 0) << served->err;
    }
  }
  std::map<std::string, std::string> env(std::map<std::string, std::string> more = {}) const override {
    more["SORVEL_API_TOKEN"] = token;
    more["SORVEL_API_PORT"] = std::to_string(port);
    return home.env(std::move(more));
  }
  fs::path root() const override { return vault.vault; }
  Json get(const std::string& target) const override {
    std::string out = stdout_of("curl -s -w '\\n%{http_code}' -H 'Authorization: Bearer " + token + "' 'http://127.0.0.1:" +
                                std::to_string(port) + target + "'");
    auto cut = out.rfind('\n');
    std::string body = cut == std::string::npos ? out : out.substr(0, cut);
    EXPECT_EQ(cut == std::string::npos ? "" : out.substr(cut + 1), "200") << target << ": " << body;
    return Json::parse(body, nullptr, false);
  }
};

// What a successful tool call gave: the value behind its text (the object's `structuredContent`
// carries the same value; an array has none).
Json value_of(const Json& call) {
  EXPECT_FALSE(call.value("isError", false)) << call.dump();
  Json text = Json::parse(mcp_text_of(call), nullptr, false);
  EXPECT_FALSE(text.is_discarded()) << call.dump();
  if (text.is_object()) {
    EXPECT_EQ(call.value("structuredContent", Json()), text);
  } else {
    EXPECT_FALSE(call.contains("structuredContent")) << call.dump();
  }
  return text;
}

std::string error_of(const Json& call) {
  EXPECT_EQ(call.value("isError", false), true) << call.dump();
  return mcp_text_of(call);
}

struct ToolCase {
  std::string tool;
  Json arguments = Json::object();
  // Runs after the whole plan, in table order: the vault is as the last call left it.
  std::function<void(McpVault&, const Json& call)> check;
  // Arguments taken from the previous call's result: {argument: [key, ...]}.
  Json from_previous = Json::object();
};

// The tool's value is the route's reply unchanged: the same GET, sent by curl afterwards,
// answers the same JSON.
std::function<void(McpVault&, const Json&)> reply_of(std::string target,
                                                     std::function<void(const Json&)> more = nullptr) {
  return [=](McpVault& v, const Json& call) {
    Json value = value_of(call);
    EXPECT_EQ(value, v.get(target)) << target;
    if (more) more(value);
  };
}

bool lists_path(const Json& items, const std::string& path) {
  for (const auto& i : items)
    if (i.is_object() && i.value("path", "") == path) return true;
  return false;
}

// The tools that only read, answered while nothing changes the vault, each compared with the
// route's own answer.
std::vector<ToolCase> reading_cases() {
  return {
      {"vault_status",
       {},
       reply_of("/api/status", [](const Json& s) { EXPECT_EQ(s["status"], "ok"); })},
      {"list_pages",
       {},
       reply_of("/api/pages", [](const Json& l) { EXPECT_TRUE(lists_path(l, "notes/plain.md")); })},
      {"list_pages",
       {{"folder", "notes/sub"}},
       reply_of("/api/pages?folder=notes%2Fsub",
                [](const Json& l) {
                  EXPECT_TRUE(lists_path(l, "notes/sub/deep.md")) << l.dump();
                  EXPECT_FALSE(lists_path(l, "notes/plain.md")) << l.dump();
                })},
      {"read_page",
       {{"path", "notes/plain.md"}},
       reply_of("/api/pages/notes%2Fplain.md",
                [](const Json& p) { EXPECT_EQ(p["content"], "line one\r\nline two\n"); })},
      {"read_page",
       {{"path", "notes/bank.md"}},
       reply_of("/api/pages/notes%2Fbank.md",
                [](const Json& p) {
                  // The agent's token has the Secrets scope: its blocks come back opened.
                  EXPECT_NE(p["content"].get<std::string>().find(kSecretValue), std::string::npos)
                      << p.dump();
                })},
      {"search",
       {{"query", "line two"}},
       reply_of("/api/search?q=line%20two",
                [](const Json& r) {
                  EXPECT_NE(r.dump().find("notes/plain.md"), std::string::npos) << r.dump();
                })},
      {"list_folders",
       {},
       reply_of("/api/folders",
                [](const Json& f) {
                  EXPECT_NE(f.dump().find("notes/sub"), std::string::npos) << f.dump();
                })},
      {"find_secrets",
       {},
       reply_of("/api/secrets",
                [](const Json& s) {
                  EXPECT_NE(s.dump().find("Login"), std::string::npos) << s.dump();
                  EXPECT_EQ(s.dump().find(kSecretValue), std::string::npos) << s.dump();
                })},
      {"find_secrets", {{"query", "bank"}}, reply_of("/api/secrets?q=bank")},
      {"audit_secrets", {}, reply_of("/api/audit/secrets")},
      {"rotation_due", {}, reply_of("/api/audit/rotation")},
      {"read_secret",
       {{"page", "notes/bank.md"}, {"label", "ignored"}},
       [](McpVault&, const Json& call) {
         Json blocks = value_of(call);
         EXPECT_NE(blocks.dump().find(kSecretValue), std::string::npos) << blocks.dump();
       }},
      {"read_secret",
       {{"reference", "sorvel://secret/notes/bank.md#password"}, {"page", "notes/plain.md"}},
       [](McpVault&, const Json& call) {
         Json out = value_of(call);
         EXPECT_EQ(out, Json({{"reference", build_secret_reference("notes/bank.md", std::nullopt, "password")},
                              {"value", kSecretValue}}));
       }},
      {"read_secret",
       {{"reference", "sorvel://secret/notes/bank.md?block=Nope#password"}},
       [](McpVault&, const Json& call) {
         EXPECT_TRUE(error_of(call).starts_with("Error: ")) << call.dump();
       }},
      {"memory_list", {}, reply_of("/api/memory/proj")},
      {"memory_search", {{"query", "remember"}}, reply_of("/api/memory/search?q=remember")},
      {"memory_guide",
       {},
       [](McpVault&, const Json& call) {
         Json g = value_of(call);
         EXPECT_EQ(g["guide"], std::string(MEMORY_GUIDE));
         EXPECT_EQ(g["namespace"]["namespace"], "proj");
         EXPECT_EQ(g["namespace"]["source"], "environment");
       }},
      {"generate_password",
       {{"type", "passphrase"}, {"word_count", 4}, {"separator", "+"}},
       [](McpVault&, const Json& call) {
         Json g = value_of(call);
         const std::string value = g["value"];
         EXPECT_EQ(std::count(value.begin(), value.end(), '+'), 3) << value;
         EXPECT_TRUE(g["entropy_bits"].is_number());
         EXPECT_TRUE(g["strength"]["label"].is_string());
       }},
      {"generate_bulk",
       {{"type", "pin"}, {"count", 3}},
       [](McpVault&, const Json& call) {
         Json pins = value_of(call);
         ASSERT_EQ(pins.size(), 3u) << pins.dump();
         for (const auto& p : pins) EXPECT_EQ(p.get<std::string>().size(), 12u);
       }},
      {"check_password_strength",
       {{"password", "hunter2"}},
       [](McpVault&, const Json& call) {
         Json s = value_of(call);
         std::vector<std::string> keys;
         for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
         EXPECT_EQ(keys.size(), 5u) << s.dump();
         EXPECT_TRUE(s["score"].is_number_integer());
       }},
  };
}

// The tools that write, in an order whose end state each check can still see.
std::vector<ToolCase> writing_cases() {
  return {
      {"create_page", {{"title", "From the agent"}, {"content", "first draft"}}, [](McpVault& v, const Json& call) {
         Json page = value_of(call);
         const std::string path = page.value("path", "");
         EXPECT_TRUE(path.starts_with("general/")) << page.dump();  // the folder's default
         EXPECT_EQ(page["meta"]["title"], "From the agent");
         EXPECT_EQ(page["content"], "first draft");
         EXPECT_TRUE(fs::exists(v.root() / path)) << path;
       }},
      {"update_page", {{"path", "notes/plain.md"}, {"content", "rewritten by the agent\n"}},
       [](McpVault& v, const Json& call) {
         EXPECT_EQ(value_of(call)["content"], "rewritten by the agent\n");
         const std::string text = read_file(v.root() / "notes/plain.md");
         EXPECT_NE(text.find("\n---\nrewritten by the agent"), std::string::npos) << text;
         EXPECT_EQ(text.find("line one"), std::string::npos) << text;
       }},
      {"store_secret", {{"service", "aws"}, {"label", "prod"}, {"fields", {{"key", "AKIA-agent"}}}, {"tags", {"cloud"}}},
       [](McpVault& v, const Json& call) {
         Json stored = value_of(call);
         EXPECT_TRUE(stored.contains("references")) << stored.dump();
         EXPECT_EQ(stored["meta"]["agent_ns"], "proj");  // the context namespace, always
         // Opened again by the route that reads secrets.
         Json opened = v.get("/api/pages/" + core::percent_encode_component(stored.value("path", "")) + "/secret");
         EXPECT_NE(opened.dump().find("AKIA-agent"), std::string::npos) << opened.dump();
         // Sealed on disk: the value is in no page file.
         for (const auto& e : fs::recursive_directory_iterator(v.root())) {
           if (e.is_regular_file() && e.path().extension() == ".md") {
             EXPECT_EQ(read_file(e.path()).find("AKIA-agent"), std::string::npos) << e.path();
           }
         }
       }},
      {"memory_upsert",
       {{"title", "conventions"}, {"content", "use tabs"}, {"tags", {"proj", "convention"}}, {"kind", "procedural"}},
       [](McpVault& v, const Json& call) {
         value_of(call);
         auto page = v.memory("proj", "conventions");
         ASSERT_TRUE(page);
         EXPECT_NE(read_file(v.root() / page->path).find("use tabs"), std::string::npos);
       }},
      {"memory_upsert", {{"namespace", "global"}, {"title", "standards"}, {"content", "review everything"}},
       [](McpVault& v, const Json& call) {
         value_of(call);
         EXPECT_TRUE(v.memory("global", "standards"));
       }},
      // A block left open would stay in the clear: refused; closed, it is stored sealed.
      {"memory_upsert", {{"title", "db access"}, {"content", "db\n:::secret[db]\npassword: Mv8-open-41\n"}},
       [](McpVault&, const Json& call) {
         EXPECT_NE(error_of(call).find("a secret block opened at line 2 has no closing ::: line"),
                   std::string::npos)
             << call.dump();
       }},
      {"memory_upsert", {{"title", "db access"}, {"content", "db\n:::secret[db]\npassword: Mv8-open-41\n:::\n"}},
       [](McpVault& v, const Json& call) {
         value_of(call);
         auto page = v.memory("proj", "db access");
         ASSERT_TRUE(page);
         const std::string file = read_file(v.root() / page->path);
         EXPECT_NE(file.find(":::secret[db]\nenc:v1:"), std::string::npos) << file;
         EXPECT_EQ(file.find("Mv8-open-41"), std::string::npos) << file;
       }},
      {"memory_append", {{"title", "conventions"}, {"text", "and spaces in YAML"}}, [](McpVault& v, const Json& call) {
         value_of(call);
         auto page = v.memory("proj", "conventions");
         ASSERT_TRUE(page);
         EXPECT_NE(read_file(v.root() / page->path).find("and spaces in YAML"), std::string::npos);
       }},
      {"memory_append", {{"title", "conventions"}, {"text", "never written"}, {"if_match", "2000-01-01T00:00:00Z"}},
       [](McpVault& v, const Json& call) {
         EXPECT_TRUE(error_of(call).starts_with("Error: ")) << call.dump();
         auto page = v.memory("proj", "conventions");
         ASSERT_TRUE(page);
         EXPECT_EQ(read_file(v.root() / page->path).find("never written"), std::string::npos);
       }},
      {"memory_read", {{"title", "conventions"}}, [](McpVault& v, const Json& call) {
         Json page = value_of(call);
         EXPECT_NE(page.dump().find("use tabs"), std::string::npos) << page.dump();
         ASSERT_TRUE(page.contains("meta")) << page.dump();
         EXPECT_EQ(page["etag"], page["meta"]["updated_at"]);
         // The page as it stood before the write that follows.
         EXPECT_NE(page["content"].get<std::string>().find("use tabs\nand spaces in YAML\n"), std::string::npos);
         EXPECT_EQ(page["path"], v.memory("proj", "conventions")->path);
       }},
      // The agent passes the etag of its read back with its write: the page has not changed since.
      {"memory_append", {{"title", "conventions"}, {"text", "kept by its etag"}},
       [](McpVault& v, const Json& call) {
         value_of(call);
         auto page = v.memory("proj", "conventions");
         ASSERT_TRUE(page);
         EXPECT_NE(read_file(v.root() / page->path).find("kept by its etag"), std::string::npos);
       },
       {{"if_match", {"structuredContent", "etag"}}}},
      {"memory_read", {{"title", "conventions"}, {"max_bytes", 4}, {"tail", true}}, [](McpVault&, const Json& call) {
         Json page = value_of(call);
         EXPECT_EQ(page["truncated"], true) << page.dump();
       }},
      {"memory_verify", {{"title", "conventions"}}, [](McpVault& v, const Json& call) {
         value_of(call);
         auto page = v.memory("proj", "conventions");
         ASSERT_TRUE(page);
         EXPECT_TRUE(page->meta.verified_on) << read_file(v.root() / page->path);
       }},
      {"memory_bulk_upsert",
       {{"memories", {{{"title", "decisions"}, {"content", "one"}}, {{"title", "reference"}, {"content", "two"}}}}},
       [](McpVault& v, const Json& call) {
         value_of(call);
         EXPECT_TRUE(v.memory("proj", "decisions"));  // "reference" is the one deleted next
       }},
      {"memory_delete", {{"title", "reference"}}, [](McpVault& v, const Json& call) {
         EXPECT_EQ(value_of(call), Json({{"deleted", true}}));
         EXPECT_FALSE(v.memory("proj", "reference"));
       }},
      {"bootstrap_project", {{"namespace", "global"}}, [](McpVault& v, const Json& call) {
         Json out = value_of(call);
         EXPECT_TRUE(out.contains("project") && out.contains("global")) << out.dump();
         EXPECT_EQ(out["namespace"]["namespace"], "proj");
         EXPECT_TRUE(v.memory("proj", "session-log"));
         EXPECT_TRUE(v.memory("global", "preferences"));
       }},
      {"memory_append", {{"title", "session-log"}, {"text", "## 2026-01-01\nstarted\n\n## 2026-01-02\ngoing on"}},
       [](McpVault&, const Json& call) { value_of(call); }},
      {"memory_compact", {{"title", "session-log"}, {"keep_sections", 1}}, [](McpVault& v, const Json& call) {
         Json out = value_of(call);
         ASSERT_TRUE(out.contains("archive_title")) << out.dump();
         EXPECT_TRUE(v.memory("proj", out["archive_title"].get<std::string>())) << out.dump();
       }},
      {"memory_search", {{"query", "tabs"}, {"namespaces", {"proj"}}, {"limit", 5}}, [](McpVault&, const Json& call) {
         Json hits = value_of(call);
         EXPECT_NE(hits.dump().find("conventions"), std::string::npos) << hits.dump();
       }},
      {"list_folders", {}, [](McpVault&, const Json& call) {
         EXPECT_NE(value_of(call).dump().find("general"), std::string::npos);
       }},
      {"browser_login", {{"page", "notes/bank.md"}}, [](McpVault&, const Json& call) {
         Json job = value_of(call);
         EXPECT_EQ(job["state"], "done") << job.dump();
         EXPECT_EQ(job["ok"], true);
         EXPECT_EQ(job["message"], "filled by the extension");
       }},
  };
}

Json plan_of(const std::vector<ToolCase>& cases) {
  Json calls = Json::array();
  for (const auto& c : cases)
    calls.push_back({{"name", c.tool}, {"arguments", c.arguments}, {"fromPrevious", c.from_previous}});
  return {{"calls", calls}};
}

void check_all(McpVault& v, const std::vector<ToolCase>& cases, const Json& report) {
  ASSERT_EQ(report["calls"].size(), cases.size()) << report.dump(2);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].tool + " " + cases[i].arguments.dump());
    cases[i].check(v, report["calls"][i]);
  }
}

// The extension's side, as the paired browser runs it: long polls until one takes the queued
// job, then its report.
void extension_answers_one_job(const HarnessVault& v, const std::atomic<bool>& stop) {
  const std::string auth = "Authorization: Bearer " + v.extension;
  while (!stop) {
    auto polled = v.server.curl({.target = "/api/browser/jobs?wait=1", .headers = {auth}});
    auto body = Json::parse(polled.body, nullptr, false);
    if (body.is_discarded() || !body["job"].is_object()) continue;
    v.server.curl({.method = "POST",
                   .target = "/api/browser/jobs/" + body["job"]["id"].get<std::string>() + "/result",
                   .headers = {auth, kJson},
                   .body = R"({"ok":true,"message":"filled by the extension"})"});
    return;
  }
}

// The server's three versions, the client's own latest and oldest (which the server does not
// speak), a date from nowhere, a number and none at all.
void check_versions(const McpVault& v) {
  Json plan = {{"versions", {"2025-06-18", "2025-03-26", "2024-11-05", "2025-11-25", "2024-10-07", "1999-01-01", 20250618,
                             nullptr}}};
  auto report = run_mcp_client(v.env(), plan);
  const std::vector<std::string> answered = {"2025-06-18", "2025-03-26", "2024-11-05", "2025-06-18",
                                             "2025-06-18", "2025-06-18", "2025-06-18", "2025-06-18"};
  ASSERT_EQ(report["versions"].size(), answered.size()) << report.dump(2);
  for (std::size_t i = 0; i < answered.size(); ++i) {
    const Json& seen = report["versions"][i];
    SCOPED_TRACE(seen["requested"].dump());
    EXPECT_FALSE(seen.contains("error")) << seen.dump();
    EXPECT_EQ(seen["answer"], Json({{"protocolVersion", answered[i]},
                                    {"capabilities", {{"tools", Json::object()}, {"resources", Json::object()},
                                                      {"prompts", Json::object()}}},
                                    {"serverInfo", {{"name", "sorvel"}, {"version", "4.2.0"}}}}));
    EXPECT_EQ(seen["negotiated"], answered[i]);
    EXPECT_EQ(seen["tools"], 27);  // the connection works on in the version settled
  }
}

TEST(McpVaultPeer, ProtocolVersionsThroughTheClient) {
  SORVEL_REQUIRE_PEER(mcp_client_installed() && curl_and_jq_present(),
                      "node with @modelcontextprotocol/sdk (tests/npm), curl and jq");
  {
    SCOPED_TRACE("the test harness's API server");
    HarnessVault v;
    check_versions(v);
  }
  {
    SCOPED_TRACE("sorvel serve run");
    ServedVault v;
    check_versions(v);
  }
}

TEST(McpVaultPeer, EveryToolAgainstTheRealRoutes) {
  SORVEL_REQUIRE_PEER(mcp_client_installed() && curl_and_jq_present(),
                      "node with @modelcontextprotocol/sdk (tests/npm), curl and jq");
  HarnessVault v;
  const auto reading = reading_cases();
  auto read = run_mcp_client(v.env(), plan_of(reading));
  check_all(v, reading, read);

  const auto writing = writing_cases();
  std::atomic<bool> stop{false};
  std::thread extension([&] { extension_answers_one_job(v, stop); });
  auto written = run_mcp_client(v.env(), plan_of(writing));
  stop = true;
  extension.join();
  check_all(v, writing, written);

  // Every one of the 27 tools was called.
  std::set<std::string> called;
  for (const auto* cases : {&reading, &writing})
    for (const auto& c : *cases) called.insert(c.tool);
  EXPECT_EQ(called.size(), 27u);
}

// The same plans against serve mode, but for the browser login: no extension polls a served
// vault here (the harness's run above has it, and the job's state the pending test reads).
TEST(McpVaultPeer, EveryToolButTheBrowserLoginAgainstServeMode) {
  SORVEL_REQUIRE_PEER(mcp_client_installed() && curl_and_jq_present(),
                      "node with @modelcontextprotocol/sdk (tests/npm), curl and jq");
  ServedVault v;
  const auto reading = reading_cases();
  check_all(v, reading, run_mcp_client(v.env(), plan_of(reading)));
  auto writing = writing_cases();
  std::erase_if(writing, [](const ToolCase& c) { return c.tool == "browser_login"; });
  check_all(v, writing, run_mcp_client(v.env(), plan_of(writing)));
}

TEST(McpVaultPeer, BrowserLoginPendingAfterNinetyPolls) {
  SORVEL_REQUIRE_PEER(mcp_client_installed() && curl_and_jq_present(),
                      "node with @modelcontextprotocol/sdk (tests/npm), curl and jq");
  HarnessVault v;
  // The extension counts as connected but never takes the job; the server polls every 5 ms.
  auto report = run_mcp_client(v.env({{mcp::kPollIntervalTestVar, "5"}}),
                               {{"calls", {{{"name", "browser_login"}, {"arguments", {{"page", "notes/bank.md"}}}}}}});
  ASSERT_EQ(report["calls"].size(), 1u) << report.dump(2);
  Json pending = value_of(report["calls"][0]);
  std::string job_id;
  {
    BrowserJobs& jobs = *v.server.services().jobs;
    std::lock_guard lock(jobs.mutex);
    ASSERT_EQ(jobs.jobs.size(), 1u);
    job_id = jobs.jobs[0].id;
    EXPECT_EQ(jobs.jobs[0].state, BrowserJobState::Queued);  // not cancelled
  }
  EXPECT_EQ(pending, Json({{"id", job_id},
                           {"state", "pending"},
                           {"message", "the browser has not reported back yet; check the page in the browser"}}));
  // One request to queue the job, then exactly 90 polls of it.
  const std::string poll_filter =
      "select(.method == \"GET\" and .target == \"/api/browser/login/" + job_id + "\") | .status";
  auto polls = wait_for_value([&] { return v.server.log_lines(poll_filter); },
                              [](const auto& lines) { return lines.size() >= 90; });
  EXPECT_EQ(polls.size(), 90u);
  EXPECT_EQ(v.server.log_lines("select(.method == \"POST\") | .target").size(), 1u);
}

}  // namespace
}  // namespace sorvel::testing
