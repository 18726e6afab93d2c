// `sorvel memory import` as a user runs it: export files on disk, one bulk request (exact body,
// against a scripted server), the listing of --dry-run, the refusals that send nothing, and the
// memory pages a real local API writes.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "app/net/test_http_server.h"
#include "tests/api_harness.h"
#include "tests/cli_process.h"
#include "tests/temp_home.h"

namespace sorvel::testing {
namespace {
namespace fs = std::filesystem;

// Export files are written under a temporary home and given to the CLI as a child process, whose
// exit status, output and HTTP traffic are compared with expected text. The first test uses a
// scripted server to pin the request bytes; its later steps compare the running total of requests,
// so a step added in between shifts those totals. The second test imports into a real local API
// and reads the pages back through the list and read commands. The file writer they share creates
// missing parent folders and writes in binary, so line ends and invalid bytes reach the disk
// unchanged.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(CliMemoryImport, OneBulkRequestAndWhatItPrints) {
  // The handler captures this string by reference, so assigning to it later changes the next
  // answer. An object instead of an array makes the CLI report the number of memories it sent,
  // here 3.
  std::string reply = R"({"ok":true})";
  ScriptedHttpServer server([&](const ScriptedRequest&) { return ScriptedReply{.body = reply}; });
  TempHome home;
  auto env = home.env({{"SORVEL_API_TOKEN", "tok"}, {"SORVEL_API_PORT", std::to_string(server.port())},
                       {"SORVEL_AGENT_NS", "agent ns"}});
  const fs::path mem = home.path / "mem.json";
  // Four entries give three memories. The second repeats the first's text and is dropped; the bare
  // string loses its heading marks in the title, which then clashes with the first and becomes
  // "Likes tea (2)".
  write(mem, R"({"results": [{"memory": "Likes tea", "created_at": "1714557600", "user_id": "u1"},)"
             R"( {"memory": "Likes tea"}, "## Likes tea\nand cake", {"memory": "x"}]})");

  // The source name is matched without regard to case; the tags and metadata carry the lower-case
  // form.
  auto sent = run_sorvel({"memory", "import", "--from", "MEM0", mem.string()}, env);
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(sent.out, "Imported 3 memories into 'agent ns'.\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/memory/agent%20ns/bulk");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
  // Comparing text rather than parsed JSON pins the key order and the explicit nulls too. The
  // epoch seconds 1714557600 become 2024-05-01T10:00:00Z in both imported_created and valid_from;
  // an entry without a date has no imported_created and a null valid_from.
  EXPECT_EQ(reqs[0].body,
            R"({"memories":[)"
            R"({"title":"Likes tea","content":"Likes tea","tags":["imported","mem0","u1"],"ttl_hours":null,)"
            R"("custom_meta":{"source":"mem0","imported_created":"2024-05-01T10:00:00Z"},"kind":"semantic",)"
            R"("valid_from":"2024-05-01T10:00:00Z","valid_until":null,"superseded_by":null,"verified_on":null},)"
            R"x({"title":"Likes tea (2)","content":"## Likes tea\nand cake","tags":["imported","mem0"],"ttl_hours":null,)x"
            R"("custom_meta":{"source":"mem0"},"kind":"semantic","valid_from":null,"valid_until":null,)"
            R"("superseded_by":null,"verified_on":null},)"
            R"({"title":"x","content":"x","tags":["imported","mem0"],"ttl_hours":null,)"
            R"("custom_meta":{"source":"mem0"},"kind":"semantic","valid_from":null,"valid_until":null,)"
            R"("superseded_by":null,"verified_on":null}]})");

  // An array answer counts what the server wrote; --ns is taken as typed.
  reply = R"([{"meta":{"title":"Likes tea"}}])";
  // The same file still holds three memories, so printing 1 shows that the count comes from the
  // reply. The slash in the namespace is escaped to keep it one path segment.
  auto counted = run_sorvel({"memory", "import", "--from", "zep", "--ns", "p/q", mem.string()}, env);
  EXPECT_EQ(counted.out, "Imported 1 memories into 'p/q'.\n") << counted.err;
  EXPECT_EQ(server.requests().back().target, "/api/memory/p%2Fq/bulk");

  // A folder of rule files: only "*.mdc", in name order; listed, not sent.
  const fs::path rules = home.path / "rules";
  // The description in the front matter becomes the title; a.mdc has none and takes its file stem.
  // c.mdc differs from a.mdc by a final newline alone and is dropped as a duplicate, leaving two
  // memories.
  write(rules / "b.mdc", "---\ndescription: \"Use tabs\"\nglobs: *.go\n---\nIndent with tabs.\n");
  write(rules / "a.mdc", "Keep it short.");
  write(rules / "c.mdc", "Keep it short.\n");
  write(rules / "notes.md", "not a rule");
  write(rules / "A.MDC", "not a rule either");
  auto dry = run_sorvel({"memory", "import", "--from", "cursor", rules.string(), "--dry-run"}, env);
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "Would write 2 memories to 'agent ns':\n"
            "  a  [imported, cursor-rules]\n"
            "  Use tabs  [imported, cursor-rules]\n");
  EXPECT_EQ(server.requests().size(), 2u);

  write(home.path / "empty.md", "\n\n");
  // A file of blank lines is a success with nothing to do, not an error.
  auto nothing = run_sorvel({"memory", "import", "--from", "claude", (home.path / "empty.md").string()}, env);
  EXPECT_EQ(nothing.status, 0) << nothing.err;
  EXPECT_EQ(nothing.out, "Nothing to import.\n");

  write(home.path / "bad.json", "{\"results\": [");
  // A lone 0xE9 is a letter in Latin-1 but the start of an unfinished sequence in UTF-8.
  write(home.path / "latin1.md", "caf\xe9");
  const std::string bad = (home.path / "bad.json").string(), gone = (home.path / "gone.json").string();
  // Errors are matched by their beginning, because the text after "not JSON: " comes from the
  // parser and the last case leaves path and reason open.
  struct Refusal {
    std::vector<std::string> args;
    std::string err_start;
  } refusals[] = {
      {{"--from", "mem1", mem.string()}, "Error: unknown source 'mem1'; one of mem0, letta, zep, claude-md, cursor-rules\n"},
      {{"--from", "mem0", rules.string()}, "Error: a directory is only accepted for --from cursor-rules\n"},
      {{"--from", "mem0", gone}, "Error: cannot read " + gone + ": No such file or directory\n"},
      {{"--from", "claude-md", (home.path / "latin1.md").string()},
       "Error: cannot read " + (home.path / "latin1.md").string() + ": stream did not contain valid UTF-8\n"},
      {{"--from", "letta", bad}, "Error: " + bad + ": not JSON: "},
      {{"--from", "cursor-rules", (home.path / "nofolder").string() + "/"}, "Error: cannot read "},
  };
  for (const auto& r : refusals) {
    std::vector<std::string> args{"memory", "import"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    auto run = run_sorvel(args, env);
    EXPECT_EQ(run.status, 1) << r.err_start;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with(r.err_start)) << run.err;
  }
  // Still the two bulk requests from above: neither the empty file nor a refusal reached the
  // server.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(CliMemoryImport, WritesMemoryPagesThroughTheLocalApi) {
  ApiServer api;
  std::string token = api.add_client("importer", ClientScope::Secrets);
  TempHome home;
  auto env = home.env({{"SORVEL_API_TOKEN", token}, {"SORVEL_API_PORT", std::to_string(api.port())}});
  const fs::path file = home.path / "CLAUDE.md";
  // Text before the first heading becomes an overview page, the heading inside the code fence does
  // not split "Build", and "Empty" has no body and yields no page: two memories in all.
  write(file, "Intro\n## Build\nmake\n```\n## Note\n```\n## Empty\n");
  auto run = run_sorvel({"memory", "import", "--from", "claude.md", "--ns", "proj", file.string()}, env);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Imported 2 memories into 'proj'.\n");

  auto list = run_sorvel({"memory", "list", "--ns", "proj"}, env);
  ASSERT_EQ(list.status, 0) << list.err;
  auto pages = nlohmann::json::parse(list.out);
  std::set<std::string> titles;
  // Titles go into a set, so the order in which the API lists pages does not matter.
  for (const auto& p : pages) {
    titles.insert(p["meta"].value("title", ""));
    EXPECT_EQ(p["meta"]["custom_meta"], nlohmann::json::parse(R"({"file":"CLAUDE.md","source":"claude-md"})"));
    EXPECT_EQ(p["meta"]["memory_kind"], "procedural");
  }
  EXPECT_EQ(titles, (std::set<std::string>{"Build", "CLAUDE \u2014 overview"})) << list.out;
  auto read = run_sorvel({"memory", "read", "--ns", "proj", "Build"}, env);
  ASSERT_EQ(read.status, 0) << read.err;
  auto page = nlohmann::json::parse(read.out);
  // A substring check leaves room for other text around the fenced block, while proving that the
  // block stayed whole.
  EXPECT_NE(page.value("content", "").find("make\n```\n## Note\n```"), std::string::npos) << read.out;
}

}  // namespace
}  // namespace sorvel::testing
