#pragma once
// Everything a user can type after `sorvel`: the command tree, declared once in the order of
// every help listing, and the records one invocation is parsed into. Help and version go to
// standard output (status 0); an argument error, or a group typed without its subcommand, goes
// to standard error (status 2). Text values must be UTF-8; paths and the program of `run` are
// taken byte for byte.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app/client/namespace.h"
#include "app/serve/serve_command.h"

namespace sorvel::cli {

using Path = std::filesystem::path;

struct Status {};
struct Search {
  std::string query;
};
struct Read {
  std::string path;
};
struct Create {
  std::string title;
  std::string folder = "general";
  std::optional<std::string> content;
};
struct Update {
  std::string path;
  std::optional<std::string> content;
};
struct List {
  std::optional<std::string> folder;
};
struct Folders {};
struct Run {
  std::vector<std::string> env;
  std::vector<Path> env_file;
  std::vector<std::string> command;  // the program and its arguments, as the system gave them
};
struct Inject {
  std::string template_;
  std::optional<Path> out;
};

struct Serve {
  ServeCommand command;
};

struct SshEnv {};
struct SshList {};
struct SshAdd {
  Path file;
  std::optional<std::string> label;
  std::string page = "ssh-keys";
  bool passphrase_stdin = false;
};
using SshCommand = std::variant<SshEnv, SshList, SshAdd>;
struct Ssh {
  SshCommand command;
};

struct Audit {
  bool rotation = false;
};

struct McpInstall {
  std::vector<std::string> clients;
  bool secrets = false;
  bool project = false;
  bool separate = false;
  bool print = false;
  std::optional<Path> vault;
  std::optional<Path> command;
};
struct McpDoctor {
  std::optional<Path> vault;
};
struct McpClients {};
using McpCommand = std::variant<McpInstall, McpDoctor, McpClients>;
struct Mcp {
  McpCommand command;
};

struct Log {
  std::uint64_t limit = 50;
  std::optional<std::string> client;
  std::optional<std::string> month;
};

struct TokensList {};
struct TokensCreate {
  std::string name;
  bool secrets = false;
  std::vector<std::string> namespaces;
};
struct TokensRevoke {
  std::string id;
};
struct TokensResetCli {};
using TokensCommand = std::variant<TokensList, TokensCreate, TokensRevoke, TokensResetCli>;
struct Tokens {
  TokensCommand command;
};

using NamespaceCommand = std::variant<NamespaceShow, NamespaceInit, NamespaceTrust>;
struct Namespace {
  std::optional<NamespaceCommand> command;
};

struct MemoryUpsert {
  std::string title;
  std::optional<std::string> ns;
  std::optional<std::string> content;
  std::optional<std::string> tags;
  std::optional<std::uint64_t> ttl;
  std::optional<std::string> if_match;
  std::optional<std::string> kind;
  std::optional<std::string> superseded_by;
};
struct MemorySearch {
  std::string query;
  std::vector<std::string> namespaces;
  std::uint64_t limit = 20;
};
struct MemoryImport {
  std::string from;
  Path path;
  std::optional<std::string> ns;
  bool dry_run = false;
};
struct MemoryCompact {
  std::string title;
  std::optional<std::string> ns;
  std::uint64_t keep = 10;
};
struct MemoryVerify {
  std::string title;
  std::optional<std::string> ns;
};
struct MemoryAppend {
  std::string title;
  std::optional<std::string> ns;
  std::optional<std::string> text;
  std::optional<std::string> if_match;
};
struct MemoryList {
  std::optional<std::string> ns;
  std::optional<std::string> tag;
};
struct MemoryRead {
  std::string title;
  std::optional<std::string> ns;
};
struct MemoryDelete {
  std::string title;
  std::optional<std::string> ns;
};
struct MemoryCleanup {};
using MemoryCommand = std::variant<MemoryUpsert, MemorySearch, MemoryImport, MemoryCompact,
                                   MemoryVerify, MemoryAppend, MemoryList, MemoryRead,
                                   MemoryDelete, MemoryCleanup>;
struct Memory {
  MemoryCommand command;
};

struct Generate {
  std::string type = "password";
  std::optional<std::uint64_t> length;  // none: the type's own default
  std::uint64_t count = 1;
  std::optional<std::string> style;
  std::string word_list = "eff";
  std::string separator = "-";
  bool json = false;
};

using CliCommand = std::variant<Status, Search, Read, Create, Update, List, Folders, Run, Inject,
                                Serve, Ssh, Audit, Mcp, Log, Tokens, Namespace, Memory, Generate>;

struct Cli {
  bool tray = false;
  bool mcp = false;  // serve MCP over standard input and output
  std::optional<CliCommand> command;
};

inline constexpr const char* kCliVersion = "4.2.0";

// `args` are the process's arguments after the program name. A parse that ends the process
// (help, version, argument error) gives its exit status, its text already written to `out`
// or `err`. Only the part of the tree the arguments name is built, unless `whole_tree` asks
// for all of it; the result is the same.
struct ParseExit {
  int status;
};
std::variant<Cli, ParseExit> parse_command_line(std::span<const std::string> args,
                                                std::ostream& out, std::ostream& err,
                                                bool whole_tree = false);

// Only the parsed values of the unsigned and port types.
std::optional<std::uint64_t> parse_unsigned_value(std::string_view text);
std::optional<std::uint16_t> parse_port_value(std::string_view text);

}  // namespace sorvel::cli
