#include "app/cli/command_tree.h"

#include <gtest/gtest.h>

#include <sstream>

namespace sorvel::cli {
namespace {

struct Parsed {
  std::optional<Cli> cli;
  int status = 0;
  std::string out, err;
};

Parsed parse(std::vector<std::string> args, bool whole_tree = false) {
  std::ostringstream out, err;
  auto r = parse_command_line(args, out, err, whole_tree);
  Parsed p;
  p.out = out.str();
  p.err = err.str();
  if (auto* e = std::get_if<ParseExit>(&r)) {
    p.status = e->status;
  } else {
    p.cli = std::get<Cli>(std::move(r));
  }
  return p;
}

// `help` names what it prints the help of: the command above it unless given one.
TEST(CommandTree, HelpPrintsTheHelpOfTheCommandAboveIt) {
  const std::vector<std::string> cases[][2] = {
      {{"help"}, {"-h"}},
      {{"memory", "help"}, {"memory", "-h"}},
      {{"help", "memory"}, {"memory", "-h"}},
  };
  for (const auto& [asked, same] : cases) {
    Parsed help = parse(asked), flag = parse(same);
    EXPECT_EQ(help.status, 0) << asked.back();
    EXPECT_EQ(help.out, flag.out) << asked.back();
  }
  EXPECT_TRUE(parse({"help"}).out.starts_with("Sorvel vault CLI\nUsage: sorvel [OPTIONS]")) << parse({"help"}).out;
}

TEST(CommandTree, StatusTable) {
  struct Case {
    std::vector<std::string> args;
    int status;  // -1: parsed into a record
  };
  const Case cases[] = {
      {{}, -1},
      {{"--tray"}, -1},
      {{"--tray", "status"}, -1},
      {{"--help"}, 0},
      {{"-h"}, 0},
      {{"help"}, 0},
      {{"-V"}, 0},
      {{"--version"}, 0},
      {{"status", "--version"}, 2},
      {{"status", "--tray"}, 2},
      {{"nonexistent"}, 2},
      {{"serve"}, 2},
      {{"ssh"}, 2},
      {{"mcp"}, 2},
      {{"tokens"}, 2},
      {{"memory"}, 2},
      {{"namespace"}, -1},
      {{"serve", "help", "run"}, 0},
      {{"serve", "run", "-h"}, 0},
      {{"serve", "run"}, 2},
      {{"serve", "init-key"}, 2},
      {{"serve", "run", "--key-file", "k", "--port", "65536"}, 2},
      {{"serve", "run", "--key-file", "k", "--port", "0"}, -1},
      {{"serve", "run", "--key-file", "k", "--port", "65535"}, -1},
      {{"log", "-l", "-5"}, 2},
      {{"log", "-l", "5x"}, 2},
      {{"log", "-l", ""}, 2},
      {{"log", "-l", "18446744073709551616"}, 2},
      {{"log", "-l", "18446744073709551615"}, -1},
      {{"run"}, 2},
      {{"create", "T", "--folder", "a", "--folder", "b"}, 2},
      {{"audit", "--rotation", "--rotation"}, 2},
      {{"mcp", "install"}, 2},
      {{"memory", "cleanup", "extra"}, 2},
      {{"memory", "upsert", "t", "--ttl", "-1"}, 2},
      {{"memory", "upsert", "t", "--ttl", "1.5"}, 2},
      {{"memory", "import", "x"}, 2},
      {{"search", "\xff"}, 2},
      {{"ssh", "add", "\xff"}, -1},
      {{"inject", "-"}, -1},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.args);
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    if (c.status < 0) {
      EXPECT_TRUE(p.cli.has_value()) << name << p.err;
    } else {
      EXPECT_FALSE(p.cli.has_value()) << name;
      EXPECT_EQ(p.status, c.status) << name << p.err;
      if (c.status == 2) {
        EXPECT_TRUE(p.out.empty()) << name;
        EXPECT_FALSE(p.err.empty()) << name;
      } else {
        EXPECT_FALSE(p.out.empty()) << name;
      }
    }
  }
}

TEST(CommandTree, RecordsAndDefaults) {
  auto none = parse({});
  ASSERT_TRUE(none.cli);
  EXPECT_FALSE(none.cli->tray);
  EXPECT_FALSE(none.cli->command);

  auto gen = parse({"generate"});
  auto& g = std::get<Generate>(*gen.cli->command);
  EXPECT_EQ(g.type, "password");
  EXPECT_FALSE(g.length);  // each type sends its own default
  EXPECT_EQ(std::get<Generate>(*parse({"generate", "pin", "-l", "7"}).cli->command).length, 7u);
  EXPECT_EQ(g.count, 1u);
  EXPECT_FALSE(g.style);
  EXPECT_EQ(g.word_list, "eff");
  EXPECT_EQ(g.separator, "-");
  EXPECT_FALSE(g.json);

  EXPECT_EQ(std::get<Log>(*parse({"log"}).cli->command).limit, 50u);
  EXPECT_EQ(std::get<Log>(*parse({"log", "-l", "+5"}).cli->command).limit, 5u);

  auto tok = parse({"tokens", "create", "ci", "--namespaces", "a,b", "--namespaces", "c"});
  auto& create = std::get<TokensCreate>(std::get<Tokens>(*tok.cli->command).command);
  EXPECT_EQ(create.name, "ci");
  EXPECT_EQ(create.namespaces, (std::vector<std::string>{"a", "b", "c"}));

  auto run = parse({"run", "-e", "A=x", "-f", ".env", "node", "-e", "x"});
  auto& r = std::get<cli::Run>(*run.cli->command);
  EXPECT_EQ(r.env, (std::vector<std::string>{"A=x"}));
  ASSERT_EQ(r.env_file.size(), 1u);
  EXPECT_EQ(r.env_file[0], Path(".env"));
  EXPECT_EQ(r.command, (std::vector<std::string>{"node", "-e", "x"}));
  EXPECT_EQ(std::get<cli::Run>(*parse({"run", "--verbose"}).cli->command).command,
            (std::vector<std::string>{"--verbose"}));
  EXPECT_EQ(std::get<cli::Run>(*parse({"run", "--", "-e", "x"}).cli->command).command,
            (std::vector<std::string>{"-e", "x"}));
  EXPECT_EQ(std::get<cli::Run>(*parse({"run", "env", "\xff"}).cli->command).command,
            (std::vector<std::string>{"env", "\xff"}));

  auto c = std::get<Create>(*parse({"create", "T"}).cli->command);
  EXPECT_EQ(c.folder, "general");
  EXPECT_FALSE(c.content);
  EXPECT_EQ(std::get<Create>(*parse({"create", "T", "-c", ""}).cli->command).content, "");

  auto ns = std::get<Namespace>(*parse({"namespace"}).cli->command);
  EXPECT_FALSE(ns.command);
  auto init = std::get<Namespace>(*parse({"namespace", "init"}).cli->command);
  ASSERT_TRUE(init.command);
  EXPECT_FALSE(std::get<NamespaceInit>(*init.command).name);

  auto mcp = parse({"mcp", "install", "cursor", "codex", "--print"});
  auto& inst = std::get<McpInstall>(std::get<Mcp>(*mcp.cli->command).command);
  EXPECT_EQ(inst.clients, (std::vector<std::string>{"cursor", "codex"}));
  EXPECT_TRUE(inst.print);

  auto serve = parse({"serve", "run", "--key-file", "k", "--port", "0"});
  auto& sr = std::get<ServeRun>(std::get<Serve>(*serve.cli->command).command);
  EXPECT_EQ(sr.key_file, Path("k"));
  EXPECT_EQ(sr.port, std::uint16_t{0});
  EXPECT_FALSE(sr.vault);

  EXPECT_EQ(std::get<Inject>(*parse({"inject", "-"}).cli->command).template_, "-");
  EXPECT_EQ(std::get<SshAdd>(std::get<Ssh>(*parse({"ssh", "add", "\xff"}).cli->command).command).file,
            Path("\xff"));

  auto ms = parse({"memory", "search", "q", "--namespaces", "a,b", "--namespaces", "c"});
  auto& msr = std::get<MemorySearch>(std::get<Memory>(*ms.cli->command).command);
  EXPECT_EQ(msr.namespaces, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(msr.limit, 20u);
  auto mc = std::get<MemoryCompact>(
      std::get<Memory>(*parse({"memory", "compact", "t", "--keep", "0"}).cli->command).command);
  EXPECT_EQ(mc.keep, 0u);
  auto mu = std::get<MemoryUpsert>(
      std::get<Memory>(*parse({"memory", "upsert", "t", "-t", "a,b", "--ttl", "0"}).cli->command).command);
  EXPECT_EQ(mu.tags, "a,b");
  EXPECT_EQ(mu.ttl, std::uint64_t{0});
  auto ma = std::get<MemoryAppend>(
      std::get<Memory>(*parse({"memory", "append", "t", "-t", "more"}).cli->command).command);
  EXPECT_EQ(ma.text, "more");
}

TEST(CommandTree, HelpShowsLongTextOnlyWithLongFlag) {
  const std::string more = "The value exists only inside the child process.";
  EXPECT_EQ(parse({"run", "-h"}).out.find(more), std::string::npos);
  EXPECT_NE(parse({"run", "--help"}).out.find(more), std::string::npos);
  EXPECT_NE(parse({"--version"}).out.find("sorvel 4.2.0"), std::string::npos);
  // A group typed alone shows its own help on standard error.
  EXPECT_NE(parse({"tokens"}).err.find("reset-cli"), std::string::npos);
  // The top level's two flags in the tree's order, each with its text.
  const std::string top = parse({"--help"}).out;
  const auto mcp = top.find("--mcp");
  ASSERT_NE(mcp, std::string::npos) << top;
  EXPECT_EQ(top.find("Run as MCP server (JSON-RPC over stdio)"), top.find('R', mcp)) << top;
  EXPECT_LT(mcp, top.find("--tray")) << top;
}

// A parse builds only the command its arguments name; what it answers, texts included, is what
// the whole tree answers.
TEST(CommandTree, TheNamedCommandAloneParsesAsTheWholeTree) {
  const std::vector<std::vector<std::string>> cases = {
      {"read", "notes/a.md"},
      {"read"},
      {"read", "a", "b"},
      {"read", "-h"},
      {"read", "--help"},
      {"--tray", "status"},
      {"status", "--version"},
      {"status", "--tray"},
      {"search", "\xff"},
      {"create", "T", "-f", "x", "-c", ""},
      {"create", "T", "--folder", "a", "--folder", "b"},
      {"list", "--folder"},
      {"folders", "x"},
      {"run", "-e", "A=x", "-f", ".env", "node", "-e", "x"},
      {"run"},
      {"run", "--help"},
      {"inject", "-", "-o"},
      {"serve"},
      {"serve", "help", "run"},
      {"serve", "run", "--key-file", "k", "--port", "65536"},
      {"ssh", "add", "k", "--label", "l", "--passphrase-stdin"},
      {"ssh", "--help"},
      {"audit", "--rotation", "--rotation"},
      {"mcp", "install"},
      {"mcp", "doctor", "--vault", "v"},
      {"log", "-l", "5x"},
      {"tokens", "create", "ci", "--namespaces", "a,b"},
      {"tokens"},
      {"namespace", "init", "n"},
      {"memory", "upsert", "t", "--ttl", "1.5"},
      {"memory", "search", "q", "-h"},
      {"memory"},
      {"generate", "pin", "-l", "6", "--json"},
      {"nonexistent", "x"},
      {"--nope", "read", "x"},
      {"--version"},
      {"-V"},
      {"--version", "read", "x"},
      {},
  };
  for (const auto& args : cases) {
    std::string name;
    for (const auto& a : args) name += a + " ";
    Parsed named = parse(args), whole = parse(args, true);
    EXPECT_EQ(named.status, whole.status) << name;
    EXPECT_EQ(named.out, whole.out) << name;
    EXPECT_EQ(named.err, whole.err) << name;
    ASSERT_EQ(named.cli.has_value(), whole.cli.has_value()) << name;
    if (named.cli) {
      ASSERT_EQ(named.cli->command.has_value(), whole.cli->command.has_value()) << name;
      if (named.cli->command) {
        EXPECT_EQ(named.cli->command->index(), whole.cli->command->index()) << name;
      }
    }
  }
}

TEST(CommandTree, NumberForms) {
  EXPECT_EQ(parse_unsigned_value("+007"), 7u);
  EXPECT_EQ(parse_unsigned_value("18446744073709551615"), UINT64_MAX);
  for (std::string_view bad : {"", "+", "-1", " 1", "1 ", "18446744073709551616", "++1", "0x1"})
    EXPECT_FALSE(parse_unsigned_value(bad)) << bad;
  EXPECT_EQ(parse_port_value("0"), 0);
  EXPECT_EQ(parse_port_value("+65535"), 65535);
  EXPECT_EQ(parse_port_value("-0"), 0);
  for (std::string_view bad : {"65536", "-1", "", "x", "1.0"}) EXPECT_FALSE(parse_port_value(bad)) << bad;
}

}  // namespace
}  // namespace sorvel::cli
