// `sorvel memory`, `generate`, `audit` and `ssh list` as a user runs them. Their routes belong to
// other parts of the program; a scripted local API shows what the commands send and print.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <filesystem>

#include "app/net/test_http_server.h"
#include "tests/cli_process.h"

namespace sorvel::testing {
namespace {
namespace fs = std::filesystem;

struct Case {
  std::vector<std::string> args;
  std::string input;
  std::string method, target, body, if_match;
  int reply_status = 200;
  std::string reply = R"({"ok":true})";
  std::string out = "{\n  \"ok\": true\n}\n";
};

void run_cases(const std::vector<Case>& cases) {
  std::string tmpl = (fs::temp_directory_path() / "sorvel-mem-XXXXXX").string();
  fs::path dir = ::mkdtemp(tmpl.data());
  fs::create_directories(dir / "My App");
  const Case* current = nullptr;
  ScriptedHttpServer server([&](const ScriptedRequest&) {
    return ScriptedReply{.status = current->reply_status,
                         .reason = current->reply_status == 204 ? "No Content" : "OK",
                         .body = current->reply};
  });
  std::map<std::string, std::string> env{{"HOME", dir.string()},
                                         {"SORVEL_API_TOKEN", "tok"},
                                         {"SORVEL_API_PORT", std::to_string(server.port())}};
  std::size_t seen = 0;
  for (const auto& c : cases) {
    current = &c;
    // `--ns` absent: the namespace of the working folder, "my-app".
    std::vector<std::string> args{"sh", "-c", "cd \"$0/My App\" && exec \"$@\"", dir.string(), SORVEL_EXE};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_sorvel(std::vector<std::string>(args.begin() + 1, args.end()), env, c.input, "/bin/sh");
    std::string name = c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
    EXPECT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(r.out, c.out) << name;
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), seen + 1) << name;
    seen = reqs.size();
    EXPECT_EQ(reqs.back().method, c.method) << name;
    EXPECT_EQ(reqs.back().target, c.target) << name;
    EXPECT_EQ(reqs.back().body, c.body) << name;
    EXPECT_EQ(reqs.back().header("If-Match"), c.if_match) << name;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(CliMemory, RequestsAndReplies) {
  run_cases({
      {{"memory", "upsert", "a/b", "--tags", "a, b,,c", "--ttl", "0", "--if-match", "e1"}, "body text", "PUT",
       "/api/memory/my-app",
       R"({"title":"a/b","content":"body text","tags":["a","b","","c"],"ttl_hours":0,"kind":null,"superseded_by":null})",
       "e1"},
      {{"memory", "upsert", "t", "--ns", "proj", "-c", "x", "--kind", "semantic"}, "", "PUT", "/api/memory/proj",
       R"({"title":"t","content":"x","tags":[],"ttl_hours":null,"kind":"semantic","superseded_by":null})"},
      {{"memory", "search", "a&b", "--namespaces", "x,y", "-l", "5"}, "", "GET",
       "/api/memory/search?q=a%26b&limit=5&namespaces=x%2Cy", ""},
      {{"memory", "search", "q"}, "", "GET", "/api/memory/search?q=q&limit=20", ""},
      {{"memory", "compact", "t", "--ns", "p"}, "", "POST", "/api/memory/p/t/compact", R"({"keep_sections":10})"},
      {{"memory", "verify", "My note", "--ns", "proj"}, "", "POST", "/api/memory/proj/My%20note/verify", "{}"},
      {{"memory", "append", "t", "--ns", "p"}, "more\n", "POST", "/api/memory/p/t/append", R"({"text":"more\n"})"},
      {{"memory", "list", "-t", "later"}, "", "GET", "/api/memory/my-app?tag=later", ""},
      {{"memory", "read", "My note", "--ns", "proj"}, "", "GET", "/api/memory/proj/My%20note", ""},
      {{"memory", "delete", "t", "--ns", ".."}, "", "DELETE", "/api/memory/%2E%2E/t", "", "", 204, "",
       "{\n  \"deleted\": true\n}\n"},
      {{"memory", "cleanup"}, "", "POST", "/api/memory/cleanup", "{}"},
  });
}

TEST(CliTools, GenerateAuditSshList) {
  run_cases({
      {{"generate"}, "", "POST", "/api/generate/password",
       R"({"length":20,"uppercase":true,"lowercase":true,"numbers":true,"special":true})", "", 200,
       R"({"value":"pw","entropy_bits":1})", "pw\n"},
      {{"generate", "memorable", "-l", "5"}, "", "POST", "/api/generate/memorable",
       R"({"style":"pronounceable","syllable_count":5})", "", 200, R"({"value":7})", "\n"},
      {{"generate", "passphrase", "--json"}, "", "POST", "/api/generate/passphrase",
       R"({"word_count":20,"separator":"-","capitalize":true,"word_list":"eff"})", "", 200, R"({"value":"a-b"})",
       "{\n  \"value\": \"a-b\"\n}\n"},
      {{"generate", "pin", "--count", "0"}, "", "POST", "/api/generate/pin", R"({"length":20})", "", 200,
       R"({"value":"1234"})", "1234\n"},
      {{"generate", "uuid"}, "", "GET", "/api/generate/uuid", "", "", 200, R"({"value":"u"})", "u\n"},
      {{"generate", "uuid", "--count", "3"}, "", "POST", "/api/generate/bulk",
       R"({"type":"uuid","options":{},"count":3})", "", 200, R"(["a",1,"c"])", "a\n\nc\n"},
      {{"audit", "--rotation"}, "", "GET", "/api/audit/rotation", ""},
      {{"ssh", "list"}, "", "GET", "/api/ssh/identities", "", "", 200,
       R"({"agent_running":"yes","items":[{"fingerprint":"SHA256:x","label":"k","page_title":"Keys"},3]})",
       "agent: stopped (?)\nSHA256:x  k  Keys []\n     []\n"},
  });
}

TEST(CliTools, UnknownGeneratorTypeSendsNothing) {
  auto r = run_sorvel({"generate", "PIN"}, {{"HOME", "/nonexistent"}, {"SORVEL_API_TOKEN", "t"}, {"SORVEL_API_PORT", "1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Unknown type: PIN\n");
}

}  // namespace
}  // namespace sorvel::testing
