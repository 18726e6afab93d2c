// `sorvel mcp install | doctor | clients` as a user runs them: the real binary in a temporary
// HOME and project folder, the tools' files read back with jq and Python's tomllib.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/cli/cli_test_env.h"
#include "app/local_api/clients.h"
#include "app/net/test_http_server.h"
#include "app/token/token.h"
#include "core/vault/settings_file.h"
#include "tests/cli_process.h"
#include "tests/peer.h"
#include "tests/peer_util.h"

namespace sorvel::testing {
namespace {
namespace fs = std::filesystem;

using cli::testing::read_file;
using cli::testing::write_file;

// Single quotes keep the shell that stdout_of uses from splitting or expanding the path. A path
// that holds a single quote itself would end the quoting early, so the test folders must not
// contain one.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// A home with its configuration folder, a project folder to run in, and a vault.
struct McpMachine {
  // All of these lie under root, so removing root clears everything a run leaves behind.
  fs::path root, home, config, project, vault;
  // The port goes into the vault's settings. A value other than the default 9315 makes an install
  // write SORVEL_API_PORT into its entries, so the choice of port decides what the tests expect to
  // find in the files.
  explicit McpMachine(std::uint16_t port = 9315) {
    // mkdtemp overwrites the six X's in place and creates the folder, so it needs a writable,
    // terminated buffer and not a temporary string.
    std::string t = (fs::temp_directory_path() / "sorvel-mcp-XXXXXX").string();
    root = ::mkdtemp(t.data());
    home = root / "home";
    config = root / "cfg";
    project = root / "work" / "proj";
    vault = root / "vault";
    // The config folder is named but not created here, and neither are the tools' own folders such
    // as .cursor. A test can therefore check that a refused run has left no such folder behind.
    fs::create_directories(home);
    fs::create_directories(project);
    // The registry file clients.json lives in this folder too. It is not written here, so a new
    // machine starts with no clients.
    fs::create_directories(vault / ".zuzovidodod");
    core::VaultConfig c;
    c.vault_id = "vid";
    c.local_api_port = port;
    c.local_api_enabled = true;
    EXPECT_TRUE(core::write_config(vault, c));
  }
  // The error_code overload reports a failed removal through ec instead of throwing, which would
  // end the program when it happens inside a destructor.
  ~McpMachine() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // HOME and XDG_CONFIG_HOME point into the temporary root, so the binary reads and writes the
  // test's files and not those of the user running the tests. SORVEL_API_PORT is left out on
  // purpose of the default set; a test that needs it adds it to its own copy of this map.
  std::map<std::string, std::string> env() const {
    return {{"HOME", home.string()}, {"XDG_CONFIG_HOME", config.string()}, {"SORVEL_VAULT_DIR", vault.string()},
            {"SORVEL_AGENT_NS", "proj"}};
  }
  // The working folder is the project, which is where --project installs put .mcp.json and
  // .cursor/mcp.json.
  CliRun sorvel(std::vector<std::string> args) const { return run_sorvel_in(project.string(), args, env()); }
  // Loads the registry from disk at each call, so it shows what the last run of the binary left
  // there. A registry that cannot be loaded comes back as an empty list, the same as one with no
  // clients.
  std::vector<ClientToken> clients() const {
    auto r = load_client_registry(vault);
    return r ? r->clients : std::vector<ClientToken>{};
  }
  // These are the user-wide files. They must match the paths that `mcp clients` prints, which
  // ClientsListsTheSixTools checks. The project files are spelled out in the tests that use them.
  fs::path claude() const { return home / ".claude.json"; }
  fs::path cursor() const { return home / ".cursor" / "mcp.json"; }
  fs::path gemini() const { return home / ".gemini" / "settings.json"; }
  fs::path windsurf() const { return home / ".codeium" / "windsurf" / "mcp_config.json"; }
  fs::path codex() const { return home / ".codex" / "config.toml"; }
};

// -r prints strings without JSON quotes, and jq ends its output with a newline, which is why the
// expected values end in \n. The filter is placed in single quotes for the shell, so it may use
// double quotes but no single ones.
std::string jq(const std::string& filter, const fs::path& file) {
  return stdout_of("jq -r '" + filter + "' " + quoted(file));
}

// The codex entry as Python's TOML reader sees it.
std::string toml_read(const std::string& expr, const fs::path& file) {
  // expr becomes the arguments of print, so "a, b" prints two values with a space between them. A
  // table prints as a Python dict in the order of the file, which lets the callers check key order
  // as well as values. Like a jq filter, expr must not contain single quotes.
  return stdout_of(std::string(kPython) + " -c 'import tomllib,sys; d=tomllib.load(open(sys.argv[1],\"rb\")); print(" +
                   expr + ")' " + quoted(file));
}

// The result keeps jq's trailing newline. Two results can be compared as they are, also with one
// from toml_read, but the newline has to be cut off before the token is looked up or built into an
// expected text.
std::string file_token(const fs::path& file) { return jq(".mcpServers.sorvel.env.SORVEL_API_TOKEN", file); }

// Takes a line as file_token returns it and drops its last character, the newline, before the
// lookup. A token the registry does not know gives "none", so a comparison with a real id fails
// with a readable message.
std::string client_id_of(const std::vector<ClientToken>& clients, const std::string& token_line) {
  auto c = find_client_by_token(clients, token_line.substr(0, token_line.size() - 1));
  return c ? c->id : "none";
}

// Filled with spaces to `width` characters (a hint's "…" is one).
std::string pad(const std::string& s, std::size_t width) {
  // Counts characters and not bytes by skipping UTF-8 continuation bytes, which have the form
  // 10xxxxxx. "srvn_…dead" takes 12 bytes but is 10 characters, so at width 12 it still gets two
  // spaces; counting bytes would add none and shift the columns.
  std::size_t chars = 0;
  for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
  return chars < width ? s + std::string(width - chars, ' ') : s;
}

// `where` is the entry's description and the port its token was tried on.
std::string doctor_row(const std::string& hint, const std::string& label, const std::string& status,
                       const std::string& where) {
  // The widths 12, 26 and 18 have to follow the doctor's own table. "NOT KNOWN to this vault" has
  // 23 characters, so three spaces fill its column and two more separate it from the status. The
  // last column is not padded.
  return "  " + pad(hint, 12) + "  " + pad(label, 26) + "  " + pad(status, 18) + "  " + where + "\n";
}

// SetUp runs before each test of the fixture, so the check for jq and tomllib comes before any
// helper calls them.
class CliMcp : public ::testing::Test {
 protected:
  void SetUp() override {
    SORVEL_REQUIRE_PEER(have_program("jq") && python_has("tomllib"), "jq and Python's tomllib");
  }
};

TEST_F(CliMcp, ClientsListsTheSixTools) {
  McpMachine m;
  auto r = m.sorvel({"mcp", "clients"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Names fill a column of 14 characters, the length of "claude-desktop", with two spaces after
  // it. The desktop file follows XDG_CONFIG_HOME while the other five follow HOME, and a dash
  // stands for a tool with no project file.
  const std::string h = m.home.string(), p = m.project.string();
  EXPECT_EQ(r.out, "claude-code     user: " + h + "/.claude.json  project: " + p + "/.mcp.json\n" +
                       "claude-desktop  user: " + m.config.string() + "/Claude/claude_desktop_config.json  project: -\n" +
                       "cursor          user: " + h + "/.cursor/mcp.json  project: " + p + "/.cursor/mcp.json\n" +
                       "windsurf        user: " + h + "/.codeium/windsurf/mcp_config.json  project: -\n" +
                       "gemini-cli      user: " + h + "/.gemini/settings.json  project: -\n" +
                       "codex           user: " + h + "/.codex/config.toml  project: -\n");
  // Listing a path must not create the file.
  EXPECT_FALSE(fs::exists(m.home / ".claude.json"));
}

TEST_F(CliMcp, RefusalsAndPrintWriteNothing) {
  McpMachine m;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The paths in these cases exist but are of the wrong kind: --command gets a folder where a file
  // is needed, and --vault gets the home folder, which holds no vault. A check for mere existence
  // would let them through.
  const Case cases[] = {
      {{"mcp", "install", "vscode"},
       "Error: Unknown client 'vscode'. Supported: claude-code, claude-desktop, cursor, windsurf, gemini-cli, codex\n"},
      {{"mcp", "install", "cursor", "--command", m.root.string()},
       "Error: --command " + m.root.string() + " is not a file\n"},
      {{"mcp", "install", "cursor", "--vault", m.home.string()},
       "Error: No vault at " + m.home.string() + ". Open the vault in Sorvel once, or pass --vault <dir>.\n"},
      {{"mcp", "doctor", "--vault", m.home.string()},
       "Error: No vault at " + m.home.string() + ". Open the vault in Sorvel once, or pass --vault <dir>.\n"},
  };
  for (const auto& c : cases) {
    auto r = m.sorvel(c.args);
    // The last argument labels the case in the failure message.
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.err, c.err);
  }

  // --print needs no vault and shows only the placeholder; codex has no project file.
  auto printed = m.sorvel({"mcp", "install", " Cursor ", "codex", "--print", "--vault", m.home.string()});
  // " Cursor " has spaces around it and a capital letter, so the run also shows that tool names
  // are trimmed and matched without regard to case.
  ASSERT_EQ(printed.status, 0) << printed.err;
  // Only the start is compared because the codex block follows in the same output. The vault's
  // port plays no part here: the env block holds the token placeholder alone.
  EXPECT_TRUE(printed.out.starts_with("{\n  \"mcpServers\": {\n    \"sorvel\": {\n      \"command\": \"" SORVEL_EXE
                                      "\",\n      \"args\": [\n        \"--mcp\"\n      ],\n      \"env\": {\n"
                                      "        \"SORVEL_API_TOKEN\": \"<SORVEL_API_TOKEN>\"\n      }\n    }\n  }\n}\n\n\n"
                                      "Replace <SORVEL_API_TOKEN> with a Notes token from Sorvel > Settings > API. File: " +
                                      m.cursor().string() + "\n"))
      << printed.out;
  EXPECT_NE(printed.out.find("[mcp_servers.sorvel]"), std::string::npos) << printed.out;
  EXPECT_TRUE(printed.out.ends_with("File: " + m.codex().string() + "\n"));
  // The run fails, yet the TOML entry is already on stdout: codex is refused at the point where
  // the project file would be named, after its entry has been printed.
  auto project = m.sorvel({"mcp", "install", "codex", "--print", "--project", "--secrets"});
  EXPECT_EQ(project.status, 1);
  EXPECT_NE(project.out.find("SORVEL_API_TOKEN = "), std::string::npos) << project.out;
  EXPECT_EQ(project.err, "Error: codex has no project-scoped config; omit --project\n");
  // Covers the refused and the printed runs together: no client was registered and no tool folder
  // was made.
  EXPECT_TRUE(m.clients().empty());
  EXPECT_FALSE(fs::exists(m.home / ".cursor"));
  EXPECT_FALSE(fs::exists(m.home / ".codex"));
}

TEST_F(CliMcp, SharedInstallThenAgain) {
  // 9400 is not the default port, so each entry written here has to carry it.
  McpMachine m(9400);
  // theme stands before mcpServers, so a writer that sorts the keys would be noticed: sorted order
  // would be mcpServers, theme, zeta. The file is then opened to other users with mode 0644, to
  // see the install narrow it.
  write_file(m.claude(), R"({"theme": "dark", "mcpServers": {"other": {"command": "x"}}, "zeta": [1, 2]})");
  ::chmod(m.claude().c_str(), 0644);
  // The comment and the order of z before a are there to be lost, as the TOML file is rebuilt from
  // its values.
  write_file(m.codex(), "# my settings\nmodel = \"m1\"\n[profiles.fast]\nz = 1\na = 2\n");

  // cursor is named twice in different case and must count once, with one line in the output and
  // one write.
  auto first = m.sorvel({"mcp", "install", "claude-code", "codex", "CURSOR", "cursor"});
  ASSERT_EQ(first.status, 0) << first.err;
  auto clients = m.clients();
  ASSERT_EQ(clients.size(), 1u);
  // A copy stays valid when clients is reassigned further down, where a reference into the old
  // vector would dangle.
  const ClientToken shared = clients[0];
  EXPECT_EQ(shared.kind, "shared");
  EXPECT_EQ(shared.name, name_with_hostname("AI tools"));
  EXPECT_EQ(shared.scope, ClientScope::Notes);
  EXPECT_EQ(first.out,
            "One shared Notes token, client \"" + shared.name + "\" (" + shared.hint + "), registered in " +
                m.vault.string() + ".\nWritten to:\n  claude-code (" + m.claude().string() + ")\n  codex (" +
                m.codex().string() + ")\n  cursor (" + m.cursor().string() +
                ")\n" "codex's config.toml is written back from its settings alone: its comments and layout are not kept.\n" "Restart each tool to pick the token up. A Claude Code session that was open during this install "
                "may write its old copy of ~/.claude.json back on exit; run `sorvel mcp doctor` afterwards to check.\n");

  // The other members stay in their order; the port that is not the default rides along.
  EXPECT_EQ(jq("keys_unsorted | join(\",\")", m.claude()), "theme,mcpServers,zeta\n");
  EXPECT_EQ(jq(".mcpServers | keys_unsorted | join(\",\")", m.claude()), "other,sorvel\n");
  EXPECT_EQ(jq(".mcpServers.sorvel | keys_unsorted | join(\",\")", m.claude()), "type,command,args,env\n");
  // The port is a string in the env block, not a number, and raw output joins it to the other
  // values with spaces.
  EXPECT_EQ(jq(".mcpServers.sorvel | [.type, .command, .args[0], .env.SORVEL_API_PORT] | join(\" \")", m.claude()),
            "stdio " SORVEL_EXE " --mcp 9400\n");
  EXPECT_TRUE(read_file(m.claude()).ends_with("}\n"));
  // The file was 0644 before the install and must be 0600 after it, because it now holds a token.
  // perms::all masks 07777, so a stray setuid or sticky bit would fail the check too.
  EXPECT_EQ(fs::status(m.claude()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The type member belongs to the claude-code entry; cursor's entry goes without it.
  EXPECT_EQ(jq(".mcpServers.sorvel | has(\"type\")", m.cursor()), "false\n");
  const std::string token = file_token(m.claude());
  // Ties the file to the registry: the token on disk must be the one issued to the shared client,
  // and the next checks show that cursor and codex hold the same one.
  ASSERT_EQ(client_id_of(clients, token), shared.id);
  EXPECT_EQ(file_token(m.cursor()), token);
  // Python prints the keys in file order, so this also pins the sorted order args, command, env.
  // The token's newline is cut off because here it stands inside quotes.
  EXPECT_EQ(toml_read("d[\"mcp_servers\"][\"sorvel\"]", m.codex()),
            "{'args': ['--mcp'], 'command': '" SORVEL_EXE "', 'env': {'SORVEL_API_PORT': '9400', 'SORVEL_API_TOKEN': '" +
                token.substr(0, token.size() - 1) + "'}}\n");
  // The values survive the rewrite, but a now comes before z, which was the other way round in the
  // file written above.
  EXPECT_EQ(toml_read("d[\"model\"], d[\"profiles\"]", m.codex()), "m1 {'fast': {'a': 2, 'z': 1}}\n");
  const std::string codex_text = read_file(m.codex());
  EXPECT_EQ(codex_text.find("# my settings"), std::string::npos);
  EXPECT_LT(codex_text.find("a = 2"), codex_text.find("z = 1"));

  // A stale token in a tool not named, a project token and an own token of a tool not named.
  write_file(m.gemini(), R"({"mcpServers": {"sorvel": {"env": {"SORVEL_API_TOKEN": "srvn_gone"}}}})");
  // The namespace list makes this a project token. The install must leave it in place even when
  // windsurf is named, since a shared token would widen what the tool can reach.
  auto proj = register_client(m.vault, "windsurf project", ClientScope::Notes, {"proj"}, std::nullopt);
  ASSERT_TRUE(proj);
  write_file(m.windsurf(),
             R"({"mcpServers": {"sorvel": {"env": {"SORVEL_API_TOKEN": ")" + std::string(proj->token.view()) + "\"}}}}");
  // An empty namespace list and no kind make this a token of the tool's own, not tied to a
  // project.
  auto own = register_client(m.vault, "desktop own", ClientScope::Secrets, {}, std::nullopt);
  ASSERT_TRUE(own);
  const std::string own_file = R"({"mcpServers": {"sorvel": {"env": {"SORVEL_API_TOKEN": ")" +
                               std::string(own->token.view()) + "\"}}}}";
  write_file(m.config / "Claude" / "claude_desktop_config.json", own_file);
  const std::string windsurf_before = read_file(m.windsurf());

  // Only codex and windsurf are named, but claude-code and cursor still hold the old shared token,
  // which this run retires. They have to be rewritten as well, or they would be left with a token
  // the vault no longer knows. gemini-cli is rewritten because its token is already unknown.
  auto again = m.sorvel({"mcp", "install", "codex", "windsurf", "--secrets"});
  ASSERT_EQ(again.status, 0) << again.err;
  clients = m.clients();
  // One shared, one project and one own client were there; the run adds a new shared one and
  // removes the old, so 3 + 1 - 1 = 3. The new client comes last, at index 2.
  ASSERT_EQ(clients.size(), 3u);  // the first shared client is retired
  const ClientToken& renewed = clients[2];
  EXPECT_EQ(renewed.kind, "shared");
  EXPECT_EQ(renewed.scope, ClientScope::Secrets);
  const fs::path desktop = m.config / "Claude" / "claude_desktop_config.json";
  // The tools that were refreshed without being named are listed along with codex, and the ones
  // left alone are listed with the reason. A named tool can be among the latter, as windsurf is.
  EXPECT_EQ(again.out, "One shared Secrets token, client \"" + renewed.name + "\" (" + renewed.hint +
                           "), registered in " + m.vault.string() + ".\nWritten to:\n  claude-code (" +
                           m.claude().string() + ")\n  cursor (" + m.cursor().string() + ")\n  gemini-cli (" +
                           m.gemini().string() + ")\n  codex (" + m.codex().string() +
                           ")\n  kept as is: claude-desktop (" + desktop.string() +
                           ") (a token of its own)\n  kept as is: windsurf (" + m.windsurf().string() +
                           ") (a token of its own)\n" "codex's config.toml is written back from its settings alone: its comments and layout are not kept.\n" "Retired 1 previous shared token(s).\nRestart each tool to pick "
                           "the token up. A Claude Code session that was open during this install may write its old "
                           "copy of ~/.claude.json back on exit; run `sorvel mcp doctor` afterwards to check.\n");
  const std::string renewed_token = file_token(m.claude());
  EXPECT_EQ(client_id_of(clients, renewed_token), renewed.id);
  for (const auto& f : {m.cursor(), m.gemini()}) EXPECT_EQ(file_token(f), renewed_token) << f;
  EXPECT_EQ(toml_read("d[\"mcp_servers\"][\"sorvel\"][\"env\"][\"SORVEL_API_TOKEN\"]", m.codex()), renewed_token);
  // Compares the whole text, so even a rewrite with the same token but another layout would fail.
  EXPECT_EQ(read_file(m.windsurf()), windsurf_before);
  EXPECT_EQ(read_file(desktop), own_file);
}

// serve on a port of its own, told to the install by SORVEL_API_PORT: each entry carries that
// port, and the doctor asks each token there.
TEST_F(CliMcp, InstallForAnotherPortThenDoctor) {
  // Answers 200 to whatever token it is asked about, so the later checks depend on which port was
  // asked and not on the token.
  ScriptedHttpServer app([](const ScriptedRequest&) { return ScriptedReply{.status = 200, .body = "{}"}; });
  const std::string port = std::to_string(app.port());
  McpMachine m;  // the vault's own port is the default, where nothing of this test listens
  // The variable is set for the install alone. The doctor is run through m.sorvel without it, so
  // it can learn this port only from the entries.
  auto with_port = m.env();
  with_port["SORVEL_API_PORT"] = port;
  auto installed = run_sorvel_in(m.project.string(), {"mcp", "install", "claude-code", "cursor", "codex"}, with_port);
  ASSERT_EQ(installed.status, 0) << installed.err;
  const std::string token = file_token(m.claude());
  // The JSON files hold the token first and the port second, while the TOML file below has its
  // keys sorted and so holds them the other way round.
  for (const auto& f : {m.claude(), m.cursor()})
    EXPECT_EQ(jq(".mcpServers.sorvel.env | to_entries | map(.key + \"=\" + .value) | join(\" \")", f),
              "SORVEL_API_TOKEN=" + token.substr(0, token.size() - 1) + " SORVEL_API_PORT=" + port + "\n")
        << f;
  EXPECT_EQ(toml_read("d[\"mcp_servers\"][\"sorvel\"][\"env\"]", m.codex()),
            "{'SORVEL_API_PORT': '" + port + "', 'SORVEL_API_TOKEN': '" + token.substr(0, token.size() - 1) + "'}\n");
  EXPECT_LT(read_file(m.codex()).find("SORVEL_API_PORT"), read_file(m.codex()).find("SORVEL_API_TOKEN"));

  auto doctor = m.sorvel({"mcp", "doctor"});
  ASSERT_EQ(doctor.status, 0) << doctor.err;
  for (const auto& where : {"claude-code (" + m.claude().string() + ")", "cursor (" + m.cursor().string() + ")",
                            "codex (" + m.codex().string() + ")"})
    EXPECT_NE(doctor.out.find(doctor_row(token_hint(token.substr(0, token.size() - 1)), "shared token",
                                         "app accepts it", where + " on port " + port)),
              std::string::npos)
        << doctor.out;
  // One request for each of the three entries, although all three hold the same token.
  EXPECT_EQ(app.requests().size(), 3u);
  EXPECT_EQ(doctor.out.find("did not answer"), std::string::npos) << doctor.out;

  // An entry whose port its server cannot use reaches nothing: the doctor asks no one for it.
  write_file(m.gemini(), R"({"mcpServers": {"sorvel": {"env": {"SORVEL_API_TOKEN": "srvn_x", "SORVEL_API_PORT": "9o"}}}})");
  doctor = m.sorvel({"mcp", "doctor"});
  // For a token as short as "srvn_x" the hint is the ellipsis alone, so none of its characters are
  // shown. pad counts that ellipsis as one character.
  EXPECT_NE(doctor.out.find(doctor_row("…", "NOT KNOWN to this vault", "app not answering",
                                       "gemini-cli (" + m.gemini().string() +
                                           "): SORVEL_API_PORT '9o' is not a port (1-65535)")),
            std::string::npos)
      << doctor.out;
  // The second run asks for the same three entries again, 3 + 3 = 6; a request for the gemini-cli
  // entry would make it 7.
  EXPECT_EQ(app.requests().size(), 6u);

  // Told a port that is none, the install registers nothing and writes nothing.
  McpMachine fresh;
  auto bad = fresh.env();
  // The value begins with digits, so a parser that stops at the first letter would take it for
  // port 34817. The whole text has to be a number.
  bad["SORVEL_API_PORT"] = "34817abc";
  auto refused = run_sorvel_in(fresh.project.string(), {"mcp", "install", "cursor"}, bad);
  // A bad variable ends with status 2, unlike the refused arguments in the other tests, which end
  // with 1.
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "Error: SORVEL_API_PORT '34817abc' is not a port (1-65535)\n");
  EXPECT_TRUE(fresh.clients().empty());
  EXPECT_FALSE(fs::exists(fresh.cursor()));

  // Without the variable, an entry on the default port is as it always was.
  auto plain = fresh.sorvel({"mcp", "install", "cursor"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string plain_token = file_token(fresh.cursor());
  // Compares the file as a whole, which pins the two-space indent, the final newline and the
  // absence of SORVEL_API_PORT when the port is the default.
  EXPECT_EQ(read_file(fresh.cursor()),
            "{\n  \"mcpServers\": {\n    \"sorvel\": {\n      \"command\": \"" SORVEL_EXE
            "\",\n      \"args\": [\n        \"--mcp\"\n      ],\n      \"env\": {\n        \"SORVEL_API_TOKEN\": \"" +
                plain_token.substr(0, plain_token.size() - 1) + "\"\n      }\n    }\n  }\n}\n");
}

TEST_F(CliMcp, SeparateAndProjectClients) {
  McpMachine m;
  auto separate = m.sorvel({"mcp", "install", "cursor", "--separate"});
  ASSERT_EQ(separate.status, 0) << separate.err;
  // A separate client is named after its tool, where a shared one is named "AI tools".
  const std::string cursor_name = name_with_hostname("cursor");
  EXPECT_EQ(separate.out, "Added Sorvel to " + m.cursor().string() + " as client \"" + cursor_name +
                              "\" (Notes scope, its own token). Restart cursor to pick it up.\n");
  EXPECT_EQ(jq(".mcpServers.sorvel.env | keys | join(\",\")", m.cursor()), "SORVEL_API_TOKEN\n");

  // --project wins over --separate: the project's namespace and "global", the project's files.
  auto project = m.sorvel({"mcp", "install", "cursor", "claude-code", "--project", "--separate", "--secrets"});
  ASSERT_EQ(project.status, 0) << project.err;
  auto clients = m.clients();
  // The separate client from the first install stays, and the project install adds one for each of
  // its two tools.
  ASSERT_EQ(clients.size(), 3u);
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(clients[i].namespaces, (std::vector<std::string>{"proj", "global"}));
    EXPECT_EQ(clients[i].scope, ClientScope::Secrets);
    // An empty kind marks a token as the tool's own; a shared one would hold "shared" here.
    EXPECT_FALSE(clients[i].kind);
  }
  EXPECT_EQ(jq(".mcpServers.sorvel.type", m.project / ".mcp.json"), "stdio\n");
  const std::string token = file_token(m.project / ".cursor" / "mcp.json");
  // Index 1 is the first client of the project install, which belongs to cursor as the first tool
  // named.
  EXPECT_EQ(client_id_of(clients, token), clients[1].id);
  EXPECT_NE(project.out.find("Added Sorvel to " + (m.project / ".mcp.json").string() + " as client \"" +
                             name_with_hostname("claude-code") + "\" (Secrets scope, its own token)."),
            std::string::npos);

  // A tool without a project file stops the install before any client is registered.
  auto windsurf = m.sorvel({"mcp", "install", "cursor", "windsurf", "--project"});
  EXPECT_EQ(windsurf.status, 1);
  EXPECT_EQ(windsurf.err, "Error: windsurf has no project-scoped config; omit --project\n");
  // cursor has a project file and is named first, yet no client was added for it: the tools are
  // checked as a group before the first one is registered.
  EXPECT_EQ(m.clients().size(), 3u);
  EXPECT_EQ(file_token(m.project / ".cursor" / "mcp.json"), token);
}

TEST_F(CliMcp, BrokenFilesAreLeftAsTheyWere) {
  McpMachine m;
  const std::string cursor = m.cursor().string();
  struct Case {
    std::string text, err;
  };
  // The cases go from valid JSON of the wrong shape to text that does not parse and bytes that are
  // not UTF-8. The third error stops before the parser's own wording, which is why the loop
  // compares only its start and its end.
  const Case cases[] = {
      {"[1, 2]", cursor + ": existing config is not a JSON object; nothing written\n"},
      {R"({"mcpServers": null})", cursor + ": existing config has a non-object `mcpServers`; nothing written\n"},
      {"{\"a\": ", cursor + ": existing config is not valid JSON: "},
      {"{\"a\": \"\xff\"}", "cannot read " + cursor + ": stream did not contain valid UTF-8; nothing written\n"},
  };
  // A file that does not take the entry stops the run before a client is registered, in either mode.
  for (const auto& c : cases)
    for (const char* mode : {"--separate", "--secrets"}) {
      // Written anew for each mode, so the second mode starts from the same broken text whatever
      // the first one did.
      write_file(m.cursor(), c.text);
      auto r = m.sorvel({"mcp", "install", "cursor", mode});
      EXPECT_EQ(r.status, 1) << c.text;
      EXPECT_TRUE(r.err.starts_with("Error: " + c.err)) << r.err;
      EXPECT_TRUE(r.err.ends_with("; nothing written\n")) << r.err;
      EXPECT_EQ(read_file(m.cursor()), c.text);
      EXPECT_TRUE(m.clients().empty()) << mode << " " << c.text;
    }
  // The text has a wrong value for sorvel and an unclosed table header. The parse error must be
  // the one reported, because nothing can be said about the values of a file that does not parse.
  write_file(m.codex(), "[mcp_servers]\nsorvel = 3\n[oops\n");
  auto r = m.sorvel({"mcp", "install", "codex", "--separate"});
  EXPECT_TRUE(r.err.starts_with("Error: " + m.codex().string() + ": existing config.toml does not parse: ")) << r.err;
  // This one parses, but a number stands where the table of servers belongs; replacing it would
  // destroy a setting of the user's.
  write_file(m.codex(), "mcp_servers = 3\n");
  r = m.sorvel({"mcp", "install", "codex", "--separate"});
  EXPECT_EQ(r.err, "Error: " + m.codex().string() + ": existing config.toml has a non-table `mcp_servers`; nothing written\n");
  EXPECT_EQ(read_file(m.codex()), "mcp_servers = 3\n");

  // The tools named before the broken one are not written either.
  write_file(m.cursor(), "{\"a\": ");
  // The broken tool comes second in both lists, so a run that checked and wrote one tool at a time
  // would already have written the first. One list covers separate tokens and the other the shared
  // token.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"mcp", "install", "claude-code", "cursor", "--separate"},
                                               std::vector<std::string>{"mcp", "install", "gemini-cli", "cursor"}}) {
    r = m.sorvel(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: " + cursor + ": existing config is not valid JSON: ")) << r.err;
    EXPECT_TRUE(r.err.ends_with("; nothing written\n")) << r.err;
  }
  EXPECT_FALSE(fs::exists(m.claude()));
  EXPECT_FALSE(fs::exists(m.gemini()));
  EXPECT_TRUE(m.clients().empty());

  // A write that fails after the checks: a client whose token no file holds is revoked again;
  // the files written before keep their token, and its client stays.
  fs::remove(m.cursor());
  // The link's target does not exist, so the check of the present content finds nothing wrong.
  // Writing then goes through the link and needs a folder under /proc, where even root cannot
  // create one, so the failure comes at the write and not earlier.
  fs::create_symlink("/proc/sorvel-none/mcp.json", m.cursor());
  const std::string cannot = "Error: cannot create /proc/sorvel-none: ";
  for (const char* mode : {"--separate", "--secrets"}) {
    r = m.sorvel({"mcp", "install", "cursor", mode});
    EXPECT_TRUE(r.err.starts_with(cannot) && r.err.ends_with("; nothing written\n")) << r.err;
    // The client is registered before its file is written, so the failed write has to take it
    // back. Otherwise the vault would accept a token that no one holds.
    EXPECT_TRUE(m.clients().empty()) << mode;
  }
  // claude-code is written first and succeeds, then cursor fails. The message has to name what was
  // written, since "nothing written" would be untrue here.
  r = m.sorvel({"mcp", "install", "claude-code", "cursor", "--separate"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with(cannot)) << r.err;
  EXPECT_TRUE(r.err.ends_with("; already written: claude-code (" + m.claude().string() + ")\n")) << r.err;
  ASSERT_EQ(m.clients().size(), 1u);
  EXPECT_EQ(client_id_of(m.clients(), file_token(m.claude())), m.clients()[0].id);
  // Shared mode uses one client for both tools. gemini-cli already holds its token when cursor
  // fails, so that client must stay: revoking it would break the file just written.
  r = m.sorvel({"mcp", "install", "gemini-cli", "cursor"});
  EXPECT_TRUE(r.err.ends_with("; already written: gemini-cli (" + m.gemini().string() + ")\n")) << r.err;
  // The claude-code client from the run before and the new shared one.
  ASSERT_EQ(m.clients().size(), 2u);
  EXPECT_EQ(client_id_of(m.clients(), file_token(m.gemini())), m.clients()[1].id);
}

// Dotfile managers keep a tool's file as a link into their own folder: the file it points to
// gets the entry, and the link stays a link.
TEST_F(CliMcp, AConfigThatIsALinkIsWrittenWhereItPoints) {
  McpMachine m;
  const fs::path kept = m.gemini().parent_path() / "dotfiles" / "x.json";
  write_file(kept, R"({"theme": "dark"})");
  // The target is relative and counts from the folder of the link, not from the project folder the
  // binary runs in. An install that resolved it against its working folder would miss the file.
  fs::create_symlink("dotfiles/x.json", m.gemini());
  auto r = m.sorvel({"mcp", "install", "gemini-cli", "--separate"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Replacing the path by a rename would put a regular file in place of the link and leave the
  // file it points to unchanged.
  EXPECT_TRUE(fs::is_symlink(m.gemini()));
  EXPECT_EQ(fs::read_symlink(m.gemini()), "dotfiles/x.json");
  EXPECT_EQ(jq("keys_unsorted | join(\",\")", kept), "theme,mcpServers\n");
  EXPECT_EQ(client_id_of(m.clients(), file_token(kept)), m.clients()[0].id);
  // The mode is checked on the file behind the link, because that is where the token is stored.
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A shared install refreshes the entry through the same link.
  ASSERT_EQ(m.sorvel({"mcp", "install", "gemini-cli", "cursor"}).status, 0);
  EXPECT_TRUE(fs::is_symlink(m.gemini()));
  // The token of its own that gemini-cli got from --separate has given way to the shared one,
  // since the tool was named this time.
  EXPECT_EQ(file_token(kept), file_token(m.cursor()));
}

TEST_F(CliMcp, DoctorJudgesEveryEntry) {
  // The "running application": it knows one token only and refuses the rest; 403 counts as known.
  std::string accepted, forbidden;
  ScriptedHttpServer app([&](const ScriptedRequest& r) {
    const std::string auth = r.header("Authorization");
    if (auth == "Bearer " + accepted) return ScriptedReply{.status = 200, .body = "{}"};
    if (auth == "Bearer " + forbidden) return ScriptedReply{.status = 403, .reason = "Forbidden", .body = "{}"};
    return ScriptedReply{.status = 401, .reason = "Unauthorized", .body = "{}"};
  });
  // The server has to exist before the machine, because its port goes into the vault's settings.
  // The entries below carry no port and so are tried on this one.
  McpMachine m(static_cast<std::uint16_t>(app.port()));
  // The five clients cover the kinds the doctor tells apart: shared, own, project, extension, and
  // an own one that no file carries. They are listed in the order of registration.
  auto shared = register_client(m.vault, "AI tools", ClientScope::Notes, {}, std::string("shared"));
  auto own = register_client(m.vault, "Deploy", ClientScope::Secrets, {}, std::nullopt);
  auto proj = register_client(m.vault, "Proj", ClientScope::Notes, {"proj"}, std::nullopt);
  auto ext = register_client(m.vault, "Browser", ClientScope::Secrets, {}, std::string("extension"));
  auto left = register_client(m.vault, "Left over", ClientScope::Notes, {}, std::nullopt);
  ASSERT_TRUE(shared && own && proj && ext && left);
  accepted = std::string(shared->token.view());
  forbidden = std::string(own->token.view());
  // Builds an entry without a port, in the JSON form that four of the files' entries share.
  auto entry = [](std::string_view token) {
    return R"({"command": "x", "env": {"SORVEL_API_TOKEN": ")" + std::string(token) + "\"}}";
  };
  // One file holds a user-wide entry and entries for single projects, and each gets a row of its
  // own. /p/b has no sorvel entry and gets none. The last project's name holds control characters
  // that a terminal would act on, so the doctor must print them as \x1b and \x9b.
  write_file(m.claude(), "{\"mcpServers\": {\"sorvel\": " + entry(shared->token.view()) +
                             "}, \"projects\": {\"/p/a\": {\"mcpServers\": {\"sorvel\": " + entry(own->token.view()) +
                             "}}, \"/p/b\": {\"mcpServers\": {}}, \"/p/\\u001b[2J\\u009b\": {\"mcpServers\": {\"sorvel\": " +
                             entry(shared->token.view()) + "}}}}");
  // A token of the usual length that was not issued by this vault. The hint keeps the prefix and
  // the last four characters, giving "srvn_…dead".
  write_file(m.cursor(), "{\"mcpServers\": {\"sorvel\": " + entry("srvn_" + std::string(60, '0') + "dead") + "}}");
  // The vault knows this token but the server answers 401 to it, so the label and the status come
  // from two separate checks and may disagree.
  write_file(m.codex(), "[mcp_servers.sorvel.env]\nSORVEL_API_TOKEN = \"" + std::string(proj->token.view()) + "\"\n");
  // The token is a number and not a string, so the entry gives no row and is not counted as stale.
  write_file(m.gemini(), R"({"mcpServers": {"sorvel": {"env": {"SORVEL_API_TOKEN": 5}}}})");

  auto r = m.sorvel({"mcp", "doctor"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto& row = doctor_row;
  // The list of known tokens has columns of its own, 12, 8 and 7 wide. "extension" has 9
  // characters and runs over the last one, as pad does not shorten. A project token counts as
  // "own" here; its row further down calls it a project token.
  auto known = [](const RegisteredClient& c, const std::string& scope, const std::string& kind) {
    return "  " + pad(c.client.hint, 12) + "  " + pad(scope, 8) + "  " + pad(kind, 7) + "  " + c.client.name + "\n";
  };
  const std::string on = " on port " + std::to_string(app.port());
  // The browser extension's token is in no file either, but the list of left-over tokens names
  // just "Left over", as an extension does not keep its token in a tool's config file. The count
  // of 1 is cursor's; codex is refused by the app but known to the vault.
  EXPECT_EQ(r.out, "Vault: " + m.vault.string() + "\nLocal API: port " + std::to_string(app.port()) +
                       ", enabled\n\nTokens the vault knows:\n" + known(*shared, "notes", "shared") +
                       known(*own, "secrets", "own") + known(*proj, "notes", "own") +
                       known(*ext, "secrets", "extension") + known(*left, "notes", "own") +
                       "\nConfig files on this machine:\n" +
                       row(shared->client.hint, "shared token", "app accepts it", "claude-code (" + m.claude().string() + ")" + on) +
                       row(own->client.hint, "own token (Deploy)", "app accepts it",
                           "claude-code (" + m.claude().string() + ", project /p/a)" + on) +
                       row(shared->client.hint, "shared token", "app accepts it",
                           "claude-code (" + m.claude().string() + ", project /p/\\x1b[2J\\x9b)" + on) +
                       row("srvn_…dead", "NOT KNOWN to this vault", "app refuses it", "cursor (" + m.cursor().string() + ")" + on) +
                       row(proj->client.hint, "project token (Proj)", "app refuses it", "codex (" + m.codex().string() + ")" + on) +
                       "\nTokens no config file here carries (in use elsewhere, or left over; revoke in Settings if "
                       "not):\n  " + pad(left->client.hint, 12) + "  Left over\n\n" +
                       "1 config file(s) hold a token this vault does not know. Fix them in one go:\n"
                       "  sorvel mcp install cursor\n"
                       "(name every tool you use; each one then shares the same token).\n");
}

// The repair names the tools whose entries are stale, in the scope their tokens were of, and the
// ports the entries call stand beside the vault's own.
TEST_F(CliMcp, DoctorNamesTheStaleToolsAndThePortsTheyCall) {
  int vault_port = 0, other_port = 0;
  {
    // Both servers are open at the same time, so the system has to give them different ports. Both
    // close at the end of the block, and the doctor then finds no one listening on either.
    ScriptedHttpServer a([](const ScriptedRequest&) { return ScriptedReply{}; });
    ScriptedHttpServer b([](const ScriptedRequest&) { return ScriptedReply{}; });
    vault_port = a.port();
    other_port = b.port();
  }
  McpMachine m(static_cast<std::uint16_t>(vault_port));
  // Without a port the entry leaves the variable out, and the doctor falls back to the port in the
  // vault's settings.
  auto entry = [](const std::string& token, const std::string& port = "") {
    return R"({"env": {"SORVEL_API_TOKEN": ")" + token + "\"" +
           (port.empty() ? "" : R"(, "SORVEL_API_PORT": ")" + port + "\"") + "}}";
  };
  // The prefix tells the scope, srvn_ for Notes and srvs_ for Secrets. With an unknown token it is
  // all the doctor has to go by, as the registry holds no client for it.
  const std::string notes = "srvn_" + std::string(64, 'a'), secrets = "srvs_" + std::string(64, 'b');
  write_file(m.claude(), "{\"mcpServers\": {\"sorvel\": " + entry(notes) +
                             "}, \"projects\": {\"/p\": {\"mcpServers\": {\"sorvel\": " + entry(notes) + "}}}}");
  // cursor and codex call the same other port, which the heading must name once.
  write_file(m.cursor(), "{\"mcpServers\": {\"sorvel\": " + entry(notes, std::to_string(other_port)) + "}}");
  write_file(m.codex(), "[mcp_servers.sorvel.env]\nSORVEL_API_TOKEN = \"x\"\nSORVEL_API_PORT = \"" +
                            std::to_string(other_port) + "\"\n");
  auto r = m.sorvel({"mcp", "doctor"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nLocal API: port " + std::to_string(vault_port) + " in the vault's settings, enabled; "
                       "the entries below call port " + std::to_string(other_port) + "\n"),
            std::string::npos)
      << r.out;
  // The count is of entries, 2 for claude-code and 1 each for cursor and codex, while the command
  // names claude-code once. The codex token "x" has no prefix to tell its scope and does not add
  // --secrets.
  EXPECT_NE(r.out.find("4 config file(s) hold a token this vault does not know. Fix them in one go:\n"
                       "  sorvel mcp install claude-code cursor codex\n"),
            std::string::npos)
      << r.out;

  // One stale Secrets token is enough to put --secrets on the command for all the tools; a Notes
  // token would give this one less than it had. The port "9o" cannot be called, yet the entry
  // still needs the repair and is named.
  write_file(m.gemini(), "{\"mcpServers\": {\"sorvel\": " + entry(secrets, "9o") + "}}");
  r = m.sorvel({"mcp", "doctor"});
  EXPECT_NE(r.out.find("  sorvel mcp install claude-code cursor gemini-cli codex --secrets\n"), std::string::npos)
      << r.out;
}

TEST_F(CliMcp, DoctorWithNothingToCheck) {
  // Borrowing a port from a server and closing it gives a number on which nothing is expected to
  // answer.
  int port = 0;
  { ScriptedHttpServer gone([](const ScriptedRequest&) { return ScriptedReply{}; }); port = gone.port(); }
  McpMachine m(static_cast<std::uint16_t>(port));
  auto ext = register_client(m.vault, "Browser", ClientScope::Secrets, {}, std::string("extension"));
  auto left = register_client(m.vault, "Left over", ClientScope::Notes, {}, std::nullopt);
  ASSERT_TRUE(ext && left);
  write_file(m.cursor(), "{\"mcpServers\": {\"sorvel\": {\"env\": {\"SORVEL_API_TOKEN\": \"" +
                             std::string(left->token.view()) + "\"}}}}");
  auto r = m.sorvel({"mcp", "doctor", "--vault", m.vault.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The label comes from the registry alone, so the doctor can still tell whose token it is when
  // the app is closed.
  EXPECT_NE(r.out.find(doctor_row(left->client.hint, "own token (Left over)", "app not answering",
                                  "cursor (" + m.cursor().string() + ") on port " + std::to_string(port))),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("\nSorvel did not answer on port " + std::to_string(port) +
                              ": open the app and unlock the vault, then run this again.\n"
                              "Every config file holds a token this vault knows.\n"))
      << r.out;

  fs::remove(m.cursor());
  // With the registry gone, the doctor must report that it knows no tokens and not fail.
  fs::remove(m.vault / ".zuzovidodod" / "clients.json");
  r = m.sorvel({"mcp", "doctor"});
  // The port is tried even though there is no entry to ask about, so the advice to open the app
  // still appears. The closing line about the files holding known tokens is absent, as there are
  // no such files.
  EXPECT_EQ(r.out, "Vault: " + m.vault.string() + "\nLocal API: port " + std::to_string(port) +
                       ", enabled\n\nTokens the vault knows:\n  none\n\nConfig files on this machine:\n"
                       "  none hold a sorvel entry\n\nSorvel did not answer on port " + std::to_string(port) +
                       ": open the app and unlock the vault, then run this again.\n");
}

}  // namespace
}  // namespace sorvel::testing
