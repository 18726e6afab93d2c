#include "app/cli/mcp_config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/cli/cli_test_env.h"
#include "app/cli/mcp_commands.h"
#include "app/local_api/clients.h"

namespace sorvel::cli {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

std::string sorvel_entry(std::string_view token) {
  return R"({"sorvel": {"command": "x", "env": {"SORVEL_API_TOKEN": ")" + std::string(token) + "\"}}}";
}

McpConfigEntry entry_of(McpClientKind kind, std::string token, std::optional<std::string> project = std::nullopt) {
  McpConfigEntry e;
  e.kind = kind;
  e.token = core::SecretString(token);
  e.project = std::move(project);
  return e;
}

TEST(McpConfig, MergeFromNothingAndPaths) {
  const McpLaunch launch{"/bin/sorvel", "tok", 9315};
  for (std::string_view blank : {"", " \n\t"}) {
    EXPECT_EQ(*merge_json_mcp_config(blank, McpClientKind::ClaudeCode, launch),
              "{\n  \"mcpServers\": {\n    \"sorvel\": {\n      \"type\": \"stdio\",\n      \"command\": \"/bin/sorvel\",\n"
              "      \"args\": [\n        \"--mcp\"\n      ],\n      \"env\": {\n        \"SORVEL_API_TOKEN\": \"tok\"\n"
              "      }\n    }\n  }\n}\n");
    EXPECT_EQ(*merge_toml_mcp_config(blank, launch),
              "[mcp_servers.sorvel]\nargs = [ '--mcp' ]\ncommand = '/bin/sorvel'\n\n[mcp_servers.sorvel.env]\n"
              "SORVEL_API_TOKEN = 'tok'\n");
  }
  const McpDirs dirs{"/h", "/c", "/w"};
  EXPECT_EQ(*mcp_config_path(McpClientKind::Cursor, true, dirs), "/w/.cursor/mcp.json");
  EXPECT_EQ(*mcp_config_path(McpClientKind::ClaudeDesktop, false, dirs), "/c/Claude/claude_desktop_config.json");
  EXPECT_EQ(mcp_config_path(McpClientKind::Windsurf, true, dirs).error(),
            "windsurf has no project-scoped config; omit --project");
}

TEST(McpConfig, ScanAndRefreshClaudeProjects) {
  testing::TempDir home;
  const fs::path claude = home.path / ".claude.json";
  write_file(claude, "{\"mcpServers\": " + sorvel_entry("user") + ", \"projects\": {\"/b\": {\"mcpServers\": " +
                         sorvel_entry("pb") + "}, \"/none\": {\"mcpServers\": {\"sorvel\": {\"command\": \"x\"}}}, " +
                         "\"/a\": {\"mcpServers\": " + sorvel_entry("pa") + "}}}");
  write_file(home.path / ".gemini" / "settings.json", R"({"mcpServers": {"sorvel": {"env": {"SORVEL_API_TOKEN": 7}}}})");
  write_file(home.path / ".codex" / "config.toml", "[mcp_servers.sorvel.env]\nSORVEL_API_TOKEN = \"cx\"\n");
  write_file(home.path / ".cursor" / "mcp.json", "not json");

  auto found = scan_mcp_configs(home.path, home.path / "cfg");
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].token.view(), "user");
  EXPECT_FALSE(found[0].project);
  EXPECT_EQ(found[1].token.view(), "pb");
  EXPECT_EQ(describe_mcp_entry(found[1]), "claude-code (" + claude.string() + ", project /b)");
  EXPECT_EQ(found[2].project, "/a");
  EXPECT_EQ(found[3].kind, McpClientKind::Codex);
  EXPECT_EQ(found[3].token.view(), "cx");

  const McpLaunch launch{"/bin/sorvel", "fresh", 9400};
  ASSERT_TRUE(refresh_mcp_entry(found[2], launch));
  auto again = scan_mcp_configs(home.path, home.path / "cfg");
  ASSERT_EQ(again.size(), 4u);
  EXPECT_EQ(again[0].token.view(), "user");
  EXPECT_EQ(again[1].token.view(), "pb");
  EXPECT_EQ(again[2].token.view(), "fresh");
  EXPECT_NE(read_file(claude).find("\"type\": \"stdio\",\n"), std::string::npos);
  EXPECT_NE(read_file(claude).find("\"SORVEL_API_PORT\": \"9400\""), std::string::npos);

  McpConfigEntry gone = entry_of(McpClientKind::ClaudeCode, "t", "/gone");
  gone.path = claude;
  const std::string before = read_file(claude);
  EXPECT_EQ(refresh_mcp_entry(gone, launch).error(), claude.string() + ": no `mcpServers` for project /gone");
  EXPECT_EQ(read_file(claude), before);
  gone.path = home.path / "missing.json";
  EXPECT_TRUE(refresh_mcp_entry(gone, launch).error().starts_with("cannot read " + gone.path.string() + ": "));
}

TEST(McpConfig, InstallMakesFoldersAndAnOwnerOnlyFile) {
  testing::TempDir home;
  const McpDirs dirs{home.path, home.path / "cfg", home.path};
  const fs::path file = home.path / ".codeium" / "windsurf" / "mcp_config.json";
  write_file(home.path / ".codeium" / "x", "");
  auto written = install_mcp_entry(McpClientKind::Windsurf, false, McpLaunch{"/s", "t", 9315}, dirs);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, file);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A dangling link where the folder should be: no file to read, and no folder can be made.
  fs::create_symlink(home.path / "nowhere" / "deeper", home.path / ".gemini");
  auto blocked = install_mcp_entry(McpClientKind::GeminiCli, false, McpLaunch{"/s", "t", 9315}, dirs);
  EXPECT_TRUE(blocked.error().starts_with("cannot create " + (home.path / ".gemini").string() + ": ")) << blocked.error();
}

TEST(McpConfig, SharedPlanSortsTheFoundEntries) {
  auto client = [](std::string id, std::string_view token, std::vector<std::string> ns, std::optional<std::string> kind) {
    ClientToken c = new_client_token("n", ClientScope::Notes, token, std::move(ns), std::move(kind));
    c.id = std::move(id);
    return c;
  };
  const std::vector<ClientToken> clients = {client("s1", "shared1", {}, "shared"), client("own", "own", {}, std::nullopt),
                                            client("proj", "proj", {"p"}, std::nullopt),
                                            client("s2", "shared2", {}, "shared")};
  std::vector<McpConfigEntry> found;
  found.push_back(entry_of(McpClientKind::ClaudeCode, "unknown"));   // refresh: stale
  found.push_back(entry_of(McpClientKind::ClaudeCode, "shared2"));   // refresh: shared
  found.push_back(entry_of(McpClientKind::Cursor, "proj"));          // keep: project token, named or not
  found.push_back(entry_of(McpClientKind::Cursor, "own"));           // refresh: own token of a named tool
  found.push_back(entry_of(McpClientKind::Codex, "own"));            // keep: own token of a tool not named
  const auto plan = plan_shared_install(clients, found, {McpClientKind::Cursor});
  EXPECT_EQ(plan.refresh, (std::vector<std::size_t>{0, 1, 3}));
  EXPECT_EQ(plan.keep, (std::vector<std::size_t>{2, 4}));
  EXPECT_EQ(plan.retire, (std::vector<std::string>{"s1", "s2"}));
}

}  // namespace
}  // namespace sorvel::cli
