/*
 * Builds a CLI11 parser for the command line and turns the arguments into one Cli value, or into
 * an exit status once help, version or error text has been written. Tree owns the parser and the
 * records that commands fill; options write to them directly or leave text that is converted
 * later. parse_command_line sets the order: declare, split off the program of `run`, parse, answer
 * `help`, convert the pending values, move the chosen record out. Conversion must follow a
 * successful parse, since it relies on the validators having accepted the text.
 */
#include "app/cli/command_tree.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <tuple>

#include "core/util/utf8.h"

namespace sorvel::cli {
namespace {

// Texts the parser checks: UTF-8 for text, the number forms for unsigned and port.
const CLI::Validator kUtf8{[](std::string& v) -> std::string {
                             // CLI11 takes an empty string from a validator as acceptance and
                             // other text as the error message. The empty second argument is the
                             // validator's description, so help gains no extra words.
                             return core::is_valid_utf8(v) ? "" : "invalid UTF-8 was detected";
                           },
                           ""};
const CLI::Validator kUnsigned{[](std::string& v) -> std::string {
                                 return parse_unsigned_value(v) ? ""
                                                                : "invalid digit found in string";
                               },
                               ""};
const CLI::Validator kPort{[](std::string& v) -> std::string {
                             return parse_port_value(v) ? "" : "not a port number (0-65535)";
                           },
                           ""};

// The whole tree with one record of every command, bound to its options; after the parse the
// chosen path's record is moved out.
struct Tree {
  // Options keep references to members of this struct and the pending lambdas capture `this`, so a
  // Tree has to stay at its address from declare() until the results are taken.
  CLI::App app{"Sorvel vault CLI", "sorvel"};
  Cli cli;
  // Values of optional and numeric arguments arrive as text and are converted after the parse.
  struct Pending {
    CLI::Option* option;
    std::function<void()> store;
  };
  std::vector<Pending> pending;
  std::map<const CLI::App*, std::string> long_about;
  std::vector<CLI::App*> groups_needing_subcommand;

  // Defaults live in these records: a text or number option shows its record's initial value in
  // help, and that value stands when the option is absent.
  Status status;
  Search search;
  Read read;
  Create create;
  Update update;
  List list;
  Folders folders;
  Run run;
  Inject inject;
  ServeRun serve_run;
  ServeInitKey serve_init_key;
  SshAdd ssh_add;
  Audit audit;
  McpInstall mcp_install;
  McpDoctor mcp_doctor;
  Log log;
  TokensCreate tokens_create;
  TokensRevoke tokens_revoke;
  NamespaceInit namespace_init;
  MemoryUpsert m_upsert;
  MemorySearch m_search;
  MemoryImport m_import;
  MemoryCompact m_compact;
  MemoryVerify m_verify;
  MemoryAppend m_append;
  MemoryList m_list;
  MemoryRead m_read;
  MemoryDelete m_delete;
  Generate generate;

  // std::map does not move its elements, so a reference handed to an option stays good while later
  // declarations add keys.
  std::map<std::string, std::string> raw;  // text of optional/numeric values, by a unique key
  // The one top-level command whose options and subcommands are declared; none: all of them.
  std::optional<std::string> only;

  // Top-level commands are registered by name whatever this returns, so name matching stays
  // complete; only options and nested subcommands are skipped. With `only` set to "search" this is
  // true for search alone, and an empty string matches no command.
  bool fills(const CLI::App* top_level) const { return !only || top_level->get_name() == *only; }

  // A second use of the same option or flag becomes a parse error, as in `generate --json --json`.
  static CLI::Option* once(CLI::Option* o) {
    return o->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  }
  // The address separates equal names on different commands: `serve run` and `serve init-key` both
  // declare `--vault`, and each needs its own slot in `raw`. The key starts with a decimal number,
  // so it cannot meet a fixed key such as "run/env-file".
  static std::string key_of(const CLI::App* a, const std::string& names) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(a)) + "/" + names;
  }

  // Binds the option straight to the record, which CLI11 leaves untouched when the option is
  // absent. In `names`, a leading dash makes an option and a plain word a positional argument.
  void text(CLI::App* a, const std::string& names, std::string& into, const std::string& help,
            const std::string& value_name = "") {
    auto* o = once(a->add_option(names, into, help)->check(kUtf8));
    if (!value_name.empty()) o->type_name("<" + value_name + ">");
    if (!into.empty()) o->default_str(into);
  }
  void required_text(CLI::App* a, const std::string& names, std::string& into,
                     const std::string& help, const std::string& value_name = "") {
    text(a, names, into, help, value_name);
    // One name is enough to find the option: `-f,--folder` gives `-f`, and a lone `TITLE` has no
    // comma, so find returns npos and substr keeps the whole word.
    a->get_option(names.substr(0, names.find(',')))->required();
  }
  // Parks the text in `raw` and defers the conversion, so `into` stays empty when the option is
  // absent and a command can tell that from a given value. T must be constructible from
  // std::string.
  template <class T>
  void optional_value(CLI::App* a, const std::string& names, std::optional<T>& into,
                      const std::string& help, const std::string& value_name, bool utf8) {
    std::string key = key_of(a, names);
    auto* o = once(a->add_option(names, raw[key], help));
    if (utf8) o->check(kUtf8);
    o->type_name("<" + value_name + ">");
    pending.push_back({o, [this, key, &into] { into = T(raw[key]); }});
  }
  void optional_text(CLI::App* a, const std::string& names, std::optional<std::string>& into,
                     const std::string& help, const std::string& value_name) {
    optional_value(a, names, into, help, value_name, true);
  }
  // The UTF-8 check is off for paths, since a POSIX file name may hold bytes that are not valid
  // UTF-8.
  void optional_path(CLI::App* a, const std::string& names, std::optional<Path>& into,
                     const std::string& help, const std::string& value_name) {
    optional_value(a, names, into, help, value_name, false);
  }
  void required_path(CLI::App* a, const std::string& names, Path& into, const std::string& help,
                     const std::string& value_name) {
    std::string key = key_of(a, names);
    auto* o = once(a->add_option(names, raw[key], help))->required();
    o->type_name("<" + value_name + ">");
    pending.push_back({o, [this, key, &into] { into = Path(raw[key]); }});
  }
  // Unlike optional_number this has a default, which is shown in help and survives when the option
  // is absent. The text goes through `raw` so that parse_unsigned_value decides the format;
  // kUnsigned has run the same function, so the store step can dereference its result unchecked.
  void number(CLI::App* a, const std::string& names, std::uint64_t& into, const std::string& help,
              const std::string& value_name) {
    std::string key = key_of(a, names);
    auto* o = once(a->add_option(names, raw[key], help))->check(kUnsigned);
    o->type_name("<" + value_name + ">")->default_str(std::to_string(into));
    pending.push_back({o, [this, key, &into] { into = *parse_unsigned_value(raw[key]); }});
  }
  void optional_number(CLI::App* a, const std::string& names, std::optional<std::uint64_t>& into,
                       const std::string& help, const std::string& value_name) {
    std::string key = key_of(a, names);
    auto* o = once(a->add_option(names, raw[key], help))->check(kUnsigned);
    o->type_name("<" + value_name + ">");
    pending.push_back({o, [this, key, &into] { into = *parse_unsigned_value(raw[key]); }});
  }
  void flag(CLI::App* a, const std::string& names, bool& into, const std::string& help) {
    once(a->add_flag(names, into, help));
  }
  // Repeats are collected, not refused. allow_extra_args(false) limits each use to one value; a
  // vector option could otherwise go on taking the words that follow. With `comma`, `--namespaces
  // a,b --namespaces c` gives a, b and c.
  void repeated_text(CLI::App* a, const std::string& names, std::vector<std::string>& into,
                     const std::string& help, const std::string& value_name, bool comma) {
    auto* o = a->add_option(names, into, help)->check(kUtf8)->allow_extra_args(false);
    o->type_name("<" + value_name + ">");
    if (comma) o->delimiter(',');
  }

  // A group takes exactly one subcommand or at most one, so `chosen` need only look at the first.
  // Being on the list makes a bare `sorvel serve` print the group's help.
  CLI::App* group(CLI::App* parent, const std::string& name, const std::string& about,
                  bool needs_subcommand) {
    CLI::App* g = parent->add_subcommand(name, about);
    if (needs_subcommand) {
      g->require_subcommand(1, 1);
      groups_needing_subcommand.push_back(g);
    } else {
      g->require_subcommand(0, 1);
    }
    return g;
  }

  CLI::App* command(CLI::App* parent, const std::string& name, const std::string& about,
                    const std::string& more = "") {
    CLI::App* c = parent->add_subcommand(name, about);
    if (!more.empty()) long_about[c] = about + "\n\n" + more;
    return c;
  }

  // The word after `help` is kept under the parent's key, where parse_command_line looks for it.
  // `help` also counts as the subcommand a group requires, so `sorvel serve help` parses without
  // error.
  void help_subcommand(CLI::App* parent) {
    CLI::App* h = parent->add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    h->add_option("COMMAND", raw[key_of(parent, "help")], "")->type_name("<COMMAND>");
  }

  void declare();
  void declare_memory(CLI::App* memory);
};

// A command added here also needs a branch at the end of parse_command_line. Without one it would
// parse and come back with an empty command, which run_cli takes as a request for the desktop
// application.
void Tree::declare() {
  // The help flags come before the first add_subcommand because CLI11 copies them from the parent
  // when a subcommand is created. `-h` and `--help` raise different exceptions, which is how short
  // and full help are told apart.
  app.set_help_flag("-h", "Print help (see more with '--help')");
  app.set_help_all_flag("--help", "Print help");
  app.set_version_flag("-V,--version", std::string("sorvel ") + kCliVersion, "Print version");
  app.require_subcommand(0, 1);
  flag(&app, "--mcp", cli.mcp, "Run as MCP server (JSON-RPC over stdio)");
  flag(&app, "--tray", cli.tray, "Start in tray-only mode (no main window)");

  command(&app, "status", "Show vault / API status");
  if (CLI::App* c = command(&app, "search", "Search pages"); fills(c))
    required_text(c, "QUERY", search.query, "Search query");
  if (CLI::App* c = command(&app, "read", "Read a page by path"); fills(c))
    required_text(c, "PATH", read.path, "Relative page path");
  if (CLI::App* c = command(&app, "create", "Create a new page"); fills(c)) {
    required_text(c, "TITLE", create.title, "Page title");
    text(c, "-f,--folder", create.folder, "Folder (default: general)", "FOLDER");
    optional_text(c, "-c,--content", create.content, "Content (reads from stdin if not provided)",
                  "CONTENT");
  }
  if (CLI::App* c = command(&app, "update", "Update a page's content"); fills(c)) {
    required_text(c, "PATH", update.path, "Relative page path");
    optional_text(c, "-c,--content", update.content,
                  "New content (reads from stdin if not provided)", "CONTENT");
  }
  if (CLI::App* c = command(&app, "list", "List pages (optionally filtered by folder)"); fills(c))
    optional_text(c, "-f,--folder", list.folder, "Filter by folder", "FOLDER");
  command(&app, "folders", "List folders");
  if (CLI::App* c = command(
          &app, "run", "Run a program with secrets in its environment, without printing them",
          "Any --env value, --env-file value or inherited variable that is a "
          "sorvel://secret/<page>#<field> reference is replaced by the secret. The value exists "
          "only inside the child process.");
      fills(c)) {
    repeated_text(c, "-e,--env", run.env,
                  "NAME=sorvel://secret/<page>?block=<label>#<field> (repeatable)", "NAME=REF",
                  false);
    // The slot in `raw` is not read back: parse_command_line takes the full list from results().
    // TakeAll is what lets the option repeat.
    c->add_option("-f,--env-file", raw["run/env-file"],
                  "dotenv-style file whose values may be references (repeatable)")
        ->type_name("<FILE>")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // with_run_command_split puts a "--" ahead of these words, so a program argument such as `-v`
    // lands here and is not tried as an option of `run`.
    c->add_option("COMMAND", run.command, "The program and its arguments")
        ->required()
        ->type_name("<COMMAND>...");
  }
  if (CLI::App* c = command(
          &app, "inject", "Fill a template's sorvel://secret references and print or write it",
          "Reads the template from a file ('-' for stdin). Writes to stdout, or with --out to a "
          "file only the current user can read.");
      fills(c)) {
    required_text(c, "TEMPLATE", inject.template_, "Template file, or '-' for stdin");
    optional_path(c, "-o,--out", inject.out,
                  "Write here (owner-only permissions) instead of stdout", "OUT");
  }
  if (CLI::App* g = group(&app, "serve",
                          "Run the local API without the desktop app (key-file unlock, policy file)", true);
      fills(g)) {
    CLI::App* r = command(g, "run",
                          "Serve the vault: unlock from the key file, decide requests by the policy",
                          "The key file's passphrase is read from SORVEL_SERVE_PASSPHRASE.");
    optional_path(r, "--vault", serve_run.vault,
                  "Vault directory (default: SORVEL_VAULT_DIR, else ~/Sorvel)", "VAULT");
    required_path(r, "--key-file", serve_run.key_file, "Key file made by `sorvel serve init-key`",
                  "KEY_FILE");
    optional_path(r, "--policy", serve_run.policy,
                  "Policy file (default: <vault>/.zuzovidodod/policy.toml)", "POLICY");
    {
      // Works like optional_number with the port's own sign and range rules; the store step
      // repeats the conversion that kPort accepted.
      auto* o = once(r->add_option("--port", raw["serve-run/port"],
                                   "Port on 127.0.0.1 (default: the vault's local_api_port)"))
                    ->check(kPort)
                    ->type_name("<PORT>");
      pending.push_back({o, [this] { serve_run.port = *parse_port_value(raw["serve-run/port"]); }});
    }
    flag(r, "--ssh-agent", serve_run.ssh_agent, "Also serve the SSH agent");
    CLI::App* k = command(g, "init-key",
                          "Make a key file: reads the vault password from stdin, wraps the master "
                          "key with the passphrase in SORVEL_SERVE_PASSPHRASE, writes it owner-only");
    optional_path(k, "--vault", serve_init_key.vault,
                  "Vault directory (default: SORVEL_VAULT_DIR, else ~/Sorvel)", "VAULT");
    required_path(k, "--out", serve_init_key.out, "Where to write the key file", "OUT");
    help_subcommand(g);
  }
  if (CLI::App* g = group(&app, "ssh", "SSH agent: point ssh at the vault's keys", true); fills(g)) {
    command(g, "env", "Print the shell line that points ssh at the agent (eval \"$(sorvel ssh env)\")");
    command(g, "list", "List the keys the agent offers (public halves and where they live)");
    CLI::App* a = command(g, "add", "Store an OpenSSH private key file in the vault for the agent");
    required_path(a, "FILE", ssh_add.file,
                  "Path to the private key (its .pub, if present, is stored too)", "FILE");
    optional_text(a, "--label", ssh_add.label, "Label for the secret block (default: the file name)",
                  "LABEL");
    text(a, "--page", ssh_add.page, "Page the key goes on, under ai/ (default: ssh-keys)", "PAGE");
    flag(a, "--passphrase-stdin", ssh_add.passphrase_stdin,
         "Read the key's passphrase from stdin and store it alongside");
    help_subcommand(g);
  }
  if (CLI::App* c = command(&app, "audit", "Report secret material stored unencrypted anywhere in the vault");
      fills(c))
    flag(c, "--rotation", audit.rotation, "Instead, list stored passwords older than the rotation limit");
  if (CLI::App* g =
          group(&app, "mcp", "Connect an MCP client (Claude Code, Cursor, Codex, ...) to this vault", true);
      fills(g)) {
    CLI::App* i = command(
        g, "install", "Write this app's MCP server into one or more clients' config files",
        "By default every tool on this machine shares one token: it is issued once, written into "
        "each named client, and refreshed in every other config that carried the previous shared "
        "token or a token the vault no longer knows. --separate gives the named clients a token "
        "of their own.");
    // Takes one or more words and checks only their encoding, so an unknown client name passes the
    // parser and reaches the command.
    i->add_option("CLIENTS", mcp_install.clients,
                  "One or more of: claude-code, claude-desktop, cursor, windsurf, gemini-cli, codex")
        ->required()
        ->check(kUtf8)
        ->type_name("<CLIENTS>...");
    flag(i, "--secrets", mcp_install.secrets,
         "Use the Secrets token (can decrypt, with approval) instead of the Notes token");
    flag(i, "--project", mcp_install.project,
         "Write the project-scoped config in the current directory (claude-code, cursor); a "
         "project token is always its own, limited to that project's memory");
    flag(i, "--separate", mcp_install.separate,
         "A token of its own for each named client, instead of the shared one");
    flag(i, "--print", mcp_install.print, "Print the config instead of writing it; the token is masked");
    optional_path(i, "--vault", mcp_install.vault,
                  "The vault to register the token in (default: the vault the app has open)", "VAULT");
    optional_path(i, "--command", mcp_install.command,
                  "The Sorvel binary to write into the configs (default: this one); for a build "
                  "that is not the installed app",
                  "COMMAND");
    CLI::App* d = command(g, "doctor", "Check every AI tool's config on this machine against the open vault");
    optional_path(d, "--vault", mcp_doctor.vault,
                  "The vault to check against (default: the vault the app has open)", "VAULT");
    command(g, "clients", "List supported clients and where each one's config lives");
    help_subcommand(g);
  }
  if (CLI::App* c = command(&app, "log", "Show API activity: which client did what, and when"); fills(c)) {
    number(c, "-l,--limit", log.limit, "How many entries (newest first)", "LIMIT");
    optional_text(c, "--client", log.client, "Only this client id (from `sorvel tokens list`)", "CLIENT");
    optional_text(c, "--month", log.month, "A whole month, YYYY-MM, instead of the most recent entries",
                  "MONTH");
  }
  if (CLI::App* g = group(&app, "tokens", "List, create or revoke the named clients that may call the API", true);
      fills(g)) {
    command(g, "list", "List registered clients (names, scopes, hints; never tokens)");
    CLI::App* c = command(g, "create", "Mint a token for a new named client and print it once");
    required_text(c, "NAME", tokens_create.name,
                  "A name you will recognise in Settings, e.g. \"Deploy script\"");
    flag(c, "--secrets", tokens_create.secrets, "Secrets scope (can decrypt, with approval) instead of Notes");
    repeated_text(c, "--namespaces", tokens_create.namespaces,
                  "Restrict memory access to these namespaces (comma-separated; default: all)",
                  "NAMESPACES", true);
    CLI::App* r = command(g, "revoke", "Revoke a client by id (from `sorvel tokens list`)");
    required_text(r, "ID", tokens_revoke.id, "");
    command(g, "reset-cli", "Forget this CLI's own token so the next command registers a new one");
    help_subcommand(g);
  }
  // The one group whose subcommand may be left out: a bare `sorvel namespace` leaves the inner
  // command empty, and run_local_command answers it like `show`.
  if (CLI::App* g =
          group(&app, "namespace", "Show or pin the agent memory namespace for the current directory", false);
      fills(g)) {
    command(g, "show", "Print the resolved namespace and where it came from (default)");
    CLI::App* i = command(g, "init", "Write a `.sorvel` marker in the current directory pinning the namespace");
    optional_text(i, "NAME", namespace_init.name, "Namespace to pin (default: the currently resolved one)", "NAME");
    command(g, "trust",
            "Accept the `.sorvel` marker found from the current directory upward, so that it "
            "decides the namespace on this machine. A marker that arrived with a clone is ignored "
            "until it is accepted, because it could point an agent session at another project's "
            "memory");
    help_subcommand(g);
  }
  if (CLI::App* g = group(&app, "memory", "Manage agent memory store", true); fills(g)) declare_memory(g);
  if (CLI::App* c = command(&app, "generate", "Generate passwords, passphrases, PINs, or UUIDs"); fills(c)) {
    text(c, "TYPE", generate.type, "Type: password, passphrase, memorable, pin, uuid");
    // Optional instead of defaulted, because the default depends on the type: 20 for a password,
    // 12 for a PIN, 8 for memorable. An empty value leaves that choice to the command.
    optional_number(c, "-l,--length", generate.length,
                    "Length (password, default 20), digits (pin, default 12), words (passphrase, default "
                    "12) or syllables (memorable, default 8)",
                    "LENGTH");
    number(c, "-c,--count", generate.count, "Number of values to generate", "COUNT");
    optional_text(c, "-s,--style", generate.style, "Memorable style: pronounceable or pattern", "STYLE");
    text(c, "-w,--word-list", generate.word_list, "Word list for passphrase: eff or bip39", "WORD_LIST");
    text(c, "--separator", generate.separator, "Separator for passphrase", "SEPARATOR");
    flag(c, "--json", generate.json, "Output as JSON");
  }
  help_subcommand(&app);
}

// The options bind to members of Tree and not to locals, because the parser uses these references
// after this function has returned.
void Tree::declare_memory(CLI::App* g) {
  const std::string ns_help =
      "Namespace (default: resolved for the current directory, see `sorvel namespace`)";
  const std::string ns_short_help = "Namespace (default: resolved for the current directory)";
  const std::string etag_help = "Only if the memory is still at this etag (from `sorvel memory read`)";
  {
    CLI::App* c = command(g, "upsert", "Create or update a memory");
    required_text(c, "TITLE", m_upsert.title, "Memory title");
    optional_text(c, "--ns", m_upsert.ns, ns_help, "NS");
    optional_text(c, "-c,--content", m_upsert.content, "Content (reads from stdin if not provided)", "CONTENT");
    optional_text(c, "-t,--tags", m_upsert.tags, "Comma-separated tags", "TAGS");
    // A given 0 and an absent option stay apart: the first stores 0, the second leaves the value
    // empty.
    optional_number(c, "--ttl", m_upsert.ttl, "Time-to-live in hours (0 = permanent)", "TTL");
    optional_text(c, "--if-match", m_upsert.if_match, etag_help, "IF_MATCH");
    optional_text(c, "--kind", m_upsert.kind, "Kind: episodic, semantic or procedural", "KIND");
    optional_text(c, "--superseded-by", m_upsert.superseded_by, "Title of the memory that replaces this one",
                  "SUPERSEDED_BY");
  }
  {
    CLI::App* c = command(g, "search", "Search memory pages across namespaces");
    required_text(c, "QUERY", m_search.query, "Search terms");
    repeated_text(c, "--namespaces", m_search.namespaces,
                  "Limit to these namespaces (comma-separated; default: all you may use)", "NAMESPACES", true);
    number(c, "-l,--limit", m_search.limit, "Max hits", "LIMIT");
  }
  {
    CLI::App* c = command(g, "import", "Import another tool's memory (mem0, letta, zep, claude-md, cursor-rules)");
    required_text(c, "--from", m_import.from, "Source format", "FROM");
    required_path(c, "PATH", m_import.path,
                  "File to import; for cursor-rules, a directory of .mdc files is accepted", "PATH");
    optional_text(c, "--ns", m_import.ns, ns_short_help, "NS");
    flag(c, "--dry-run", m_import.dry_run, "Show what would be written and stop");
  }
  {
    CLI::App* c = command(g, "compact", "Move older sections of a memory into an archive page");
    required_text(c, "TITLE", m_compact.title, "Memory title");
    optional_text(c, "--ns", m_compact.ns, ns_short_help, "NS");
    number(c, "--keep", m_compact.keep, "How many newest `## ` sections stay", "KEEP");
  }
  {
    CLI::App* c = command(g, "verify", "Confirm a memory is still true (sets verified_on to now)");
    required_text(c, "TITLE", m_verify.title, "Memory title");
    optional_text(c, "--ns", m_verify.ns, ns_help, "NS");
  }
  {
    CLI::App* c = command(g, "append", "Append text to the end of a memory (creates it if missing)");
    required_text(c, "TITLE", m_append.title, "Memory title");
    optional_text(c, "--ns", m_append.ns, ns_help, "NS");
    optional_text(c, "-t,--text", m_append.text, "Text to append (reads from stdin if not provided)", "TEXT");
    optional_text(c, "--if-match", m_append.if_match, etag_help, "IF_MATCH");
  }
  {
    CLI::App* c = command(g, "list", "List memories in a namespace");
    optional_text(c, "--ns", m_list.ns, ns_help, "NS");
    optional_text(c, "-t,--tag", m_list.tag, "Filter by tag", "TAG");
  }
  // `read` and `delete` take the same two arguments.
  for (auto [name, about, title, ns] :
       {std::tuple{"read", "Read a specific memory", &m_read.title, &m_read.ns},
        std::tuple{"delete", "Delete a memory", &m_delete.title, &m_delete.ns}}) {
    CLI::App* c = command(g, name, about);
    // `title` and `ns` are pointers to Tree members, so the references bound here outlive the
    // loop.
    required_text(c, "TITLE", *title, "Memory title");
    optional_text(c, "--ns", *ns, ns_help, "NS");
  }
  command(g, "cleanup", "Trigger TTL cleanup");
  help_subcommand(g);
}

// Called without an argument, get_subcommands lists the subcommands met in the parse, not those
// declared. No level allows more than one, so the first is the only one; null means the parse went
// no deeper than `a`.
CLI::App* chosen(CLI::App* a) {
  auto subs = a->get_subcommands();
  return subs.empty() ? nullptr : subs.front();
}

// Also works after a failed parse, since CLI11 records a subcommand on entering it: `sorvel serve
// run --bad` gives `run`, whose usage line then goes with the error.
CLI::App* deepest(CLI::App* a) {
  while (CLI::App* next = chosen(a)) a = next;
  return a;
}

// CLI11 renders the description a command holds at that moment, so the long text is swapped in for
// one call and the short one put back. Commands without a long text give the same help either way.
std::string help_of(Tree& tree, CLI::App* a, bool full) {
  auto it = tree.long_about.find(a);
  if (!full || it == tree.long_about.end()) return a->help();
  std::string short_about = a->get_description();
  a->description(it->second);
  std::string text = a->help();
  a->description(short_about);
  return text;
}

// `a`'s own help. CLI11's App::help hands over to the subcommand chosen, which for `help` is
// `help` itself.
std::string own_help(CLI::App* a) {
  return a->get_formatter()->make_help(a, a->get_name(), CLI::AppFormatMode::Normal);
}

// The help's usage line, naming the whole command path ("Usage: sorvel serve run [OPTIONS]").
std::string usage_line(CLI::App* at) {
  std::string path = at->get_name();
  for (CLI::App* p = at->get_parent(); p != nullptr; p = p->get_parent()) path = p->get_name() + " " + path;
  std::string help = at->help();
  std::size_t start = help.find("Usage: ");
  if (start == std::string::npos) return "Usage: " + path;
  std::size_t end = help.find('\n', start);
  std::string line = help.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::string own = "Usage: " + at->get_name();
  // CLI11's line starts at the leaf, as in `Usage: run [OPTIONS]`. Replacing that start with the
  // path built above gives `Usage: sorvel serve run [OPTIONS]`.
  if (line.starts_with(own)) line = "Usage: " + path + line.substr(own.size());
  return line;
}

// `run` takes its own options up to the first other argument; from there everything is its
// program's. The split is made here, so that the parser sees that part after a "--".
std::vector<std::string> with_run_command_split(std::span<const std::string> args) {
  // The result is the input with at most one "--" added. For `run -e A=r prog -v` the scan starts
  // at index 1, steps over `-e` and its value to index 3 and stops at `prog`, giving `run -e A=r
  // -- prog -v`, so `-v` belongs to prog.
  std::vector<std::string> out(args.begin(), args.end());
  std::size_t i = 0;
  while (i < out.size() && out[i].starts_with("-") && out[i] != "--") ++i;
  if (i >= out.size() || out[i] != "run") return out;
  ++i;
  while (i < out.size()) {
    const std::string& a = out[i];
    if (a == "--") return out;
    // Help before the program's name is left for the parser, so `sorvel run -h` describes `run`;
    // after the name, `-h` goes to the program.
    if (a == "-h" || a == "--help") {
      ++i;
      continue;
    }
    if (a == "-e" || a == "--env" || a == "-f" || a == "--env-file") {
      // With the value missing, as in `run -e`, this steps past the end. The loop then stops, the
      // bounds test below prevents an insertion, and the parser reports the error.
      i += 2;
      continue;
    }
    if ((a.starts_with("-e") || a.starts_with("-f")) && a.size() > 2 && a[1] != '-') {
      ++i;
      continue;
    }
    if (a.starts_with("--env=") || a.starts_with("--env-file=")) {
      ++i;
      continue;
    }
    break;
  }
  if (i < out.size()) out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), "--");
  return out;
}

// The top-level command the arguments name when only top-level flags come before it: the rest
// of the tree cannot change that parse. The version flag alone needs no command ("" names
// none). Help, "--", anything unknown before a command and `help` itself see the whole tree.
std::optional<std::string> named_command(std::span<const std::string> args) {
  // The empty name makes `fills` false for each command, so the version is printed without
  // declaring their options.
  if (args.size() == 1 && (args[0] == "-V" || args[0] == "--version")) return "";
  for (const std::string& a : args) {
    if (a == "--tray" || a == "--mcp") continue;
    if (a.starts_with('-') || a == "help") return std::nullopt;
    return a;
  }
  return std::nullopt;
}

// Runs only the arm whose name matches the parsed subcommand, so just that record is moved out of
// the Tree. Empty means that no subcommand was given or that none of the arms has its name.
template <class V>
std::optional<V> pick(CLI::App* group, std::initializer_list<std::pair<const char*, std::function<V()>>> arms) {
  CLI::App* sub = chosen(group);
  if (!sub) return std::nullopt;
  for (const auto& [name, make] : arms)
    if (sub->get_name() == name) return make();
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned_value(std::string_view text) {
  // One leading plus is allowed: `+5` gives 5, while `+`, `++5`, `-5` and an empty text give no
  // value.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before the multiplication, as unsigned arithmetic would wrap silently.
    // With value at 1844674407370955161, a next digit of 5 gives the limit 1844674407370955161 and
    // passes, reaching UINT64_MAX exactly; a 6 lowers the limit to 1844674407370955160 and is
    // refused.
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// A minus sign is good only for zero: `-0` gives 0 and `-1` no value. `+80` gives 80, and `65536`
// is out of range.
std::optional<std::uint16_t> parse_port_value(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  auto magnitude = parse_unsigned_value(text);
  // parse_unsigned_value strips a plus of its own, so `++80`, already cut to `+80` here, would
  // come out as 80; the second test refuses it.
  if (!magnitude || text.starts_with('+')) return std::nullopt;
  if (negative) return *magnitude == 0 ? std::optional<std::uint16_t>(0) : std::nullopt;
  if (*magnitude > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*magnitude);
}

// `args` must not hold the program's name, because the first word is read as a flag or command. A
// ParseExit means that the text has been written and flushed: status 0 for help and version, 2 for
// errors. Ending the process is left to the caller.
std::variant<Cli, ParseExit> parse_command_line(std::span<const std::string> args, std::ostream& out,
                                                std::ostream& err, bool whole_tree) {
  Tree tree;
  // Declaring every command's options costs more than the rest of a quick command's run.
  if (!whole_tree) tree.only = named_command(args);
  tree.declare();
  // CLI11's vector form of parse expects the arguments last first. The split comes before the
  // reversal because it reads them in typed order.
  std::vector<std::string> reversed = with_run_command_split(args);
  std::reverse(reversed.begin(), reversed.end());
  // The help and version exceptions derive from CLI::ParseError, so its handler has to come last;
  // placed first, it would turn `--help` into an error with status 2.
  try {
    tree.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out << help_of(tree, deepest(&tree.app), false) << std::flush;
    return ParseExit{0};
  } catch (const CLI::CallForAllHelp&) {
    out << help_of(tree, deepest(&tree.app), true) << std::flush;
    return ParseExit{0};
  } catch (const CLI::CallForVersion& e) {
    out << e.what() << '\n' << std::flush;
    return ParseExit{0};
  } catch (const CLI::ParseError& e) {
    CLI::App* at = deepest(&tree.app);
    // True for any parse error that ends at such a group with no subcommand entered, so `sorvel
    // serve` and `sorvel serve bogus` both get the group's help on the error stream.
    bool missing_subcommand =
        std::find(tree.groups_needing_subcommand.begin(), tree.groups_needing_subcommand.end(), at) !=
            tree.groups_needing_subcommand.end() &&
        chosen(at) == nullptr;
    if (missing_subcommand) {
      err << help_of(tree, at, false) << std::flush;
    } else {
      err << "error: " << e.what() << "\n\n" << usage_line(at) << "\n\nFor more information, try '--help'.\n"
          << std::flush;
    }
    return ParseExit{2};
  }

  CLI::App* leaf = deepest(&tree.app);
  // `help` parses as an ordinary subcommand and has to be answered here, since the pick tables
  // below have no arm for it.
  if (leaf->get_name() == "help") {
    CLI::App* parent = leaf->get_parent();
    const std::string& name = tree.raw[Tree::key_of(parent, "help")];
    CLI::App* target = parent;
    if (!name.empty()) {
      target = nullptr;
      // The empty filter returns the declared subcommands, where a call without arguments would
      // return the parsed ones.
      for (CLI::App* s : parent->get_subcommands({})) {
        if (s->get_name() == name) target = s;
      }
      if (target == nullptr) {
        err << "error: the subcommand '" << name << "' wasn't recognized\n" << std::flush;
        return ParseExit{2};
      }
    }
    // The short description is used, so `sorvel help run` leaves out the longer text that `sorvel
    // run --help` prints.
    out << own_help(target) << std::flush;
    return ParseExit{0};
  }

  // Options that were not given must be skipped: their text is empty, parse_unsigned_value would
  // return no value for it, and the store step would dereference an empty optional. Skipping also
  // keeps the defaults.
  for (auto& p : tree.pending)
    if (p.option->count() > 0) p.store();
  CLI::App* top = chosen(&tree.app);
  if (top != nullptr && top->get_name() == "run") {
    for (const auto& r : top->get_option("--env-file")->results()) tree.run.env_file.emplace_back(r);
  }

  Cli cli = tree.cli;
  if (top == nullptr) return cli;
  const std::string& name = top->get_name();
  // The Tree ends with this function, so the records can be moved out; the options still refer to
  // them but are not read again.
  if (name == "status") cli.command = tree.status;
  else if (name == "search") cli.command = std::move(tree.search);
  else if (name == "read") cli.command = std::move(tree.read);
  else if (name == "create") cli.command = std::move(tree.create);
  else if (name == "update") cli.command = std::move(tree.update);
  else if (name == "list") cli.command = std::move(tree.list);
  else if (name == "folders") cli.command = tree.folders;
  else if (name == "run") cli.command = std::move(tree.run);
  else if (name == "inject") cli.command = std::move(tree.inject);
  else if (name == "serve") {
    // The result of pick is dereferenced untested. This holds because the group requires exactly
    // one subcommand, `help` has already returned, and the other subcommands each have an arm of
    // the same name; a subcommand added without an arm would dereference an empty optional.
    cli.command = Serve{*pick<ServeCommand>(top, {{"run", [&] { return ServeCommand(std::move(tree.serve_run)); }},
                                                  {"init-key", [&] { return ServeCommand(std::move(tree.serve_init_key)); }}})};
  } else if (name == "ssh") {
    cli.command = Ssh{*pick<SshCommand>(top, {{"env", [] { return SshCommand(SshEnv{}); }},
                                              {"list", [] { return SshCommand(SshList{}); }},
                                              {"add", [&] { return SshCommand(std::move(tree.ssh_add)); }}})};
  } else if (name == "audit") cli.command = tree.audit;
  else if (name == "mcp") {
    cli.command = Mcp{*pick<McpCommand>(top, {{"install", [&] { return McpCommand(std::move(tree.mcp_install)); }},
                                              {"doctor", [&] { return McpCommand(std::move(tree.mcp_doctor)); }},
                                              {"clients", [] { return McpCommand(McpClients{}); }}})};
  } else if (name == "log") cli.command = std::move(tree.log);
  else if (name == "tokens") {
    cli.command = Tokens{*pick<TokensCommand>(
        top, {{"list", [] { return TokensCommand(TokensList{}); }},
              {"create", [&] { return TokensCommand(std::move(tree.tokens_create)); }},
              {"revoke", [&] { return TokensCommand(std::move(tree.tokens_revoke)); }},
              {"reset-cli", [] { return TokensCommand(TokensResetCli{}); }}})};
  } else if (name == "namespace") {
    // Not dereferenced, unlike the other groups, because an empty result is a valid `namespace`
    // without a subcommand.
    cli.command = Namespace{pick<NamespaceCommand>(
        top, {{"show", [] { return NamespaceCommand(NamespaceShow{}); }},
              {"init", [&] { return NamespaceCommand(std::move(tree.namespace_init)); }},
              {"trust", [] { return NamespaceCommand(NamespaceTrust{}); }}})};
  } else if (name == "memory") {
    // The arm names must match those in declare_memory, including `read` and `delete` from its
    // loop.
    cli.command = Memory{*pick<MemoryCommand>(
        top, {{"upsert", [&] { return MemoryCommand(std::move(tree.m_upsert)); }},
              {"search", [&] { return MemoryCommand(std::move(tree.m_search)); }},
              {"import", [&] { return MemoryCommand(std::move(tree.m_import)); }},
              {"compact", [&] { return MemoryCommand(std::move(tree.m_compact)); }},
              {"verify", [&] { return MemoryCommand(std::move(tree.m_verify)); }},
              {"append", [&] { return MemoryCommand(std::move(tree.m_append)); }},
              {"list", [&] { return MemoryCommand(std::move(tree.m_list)); }},
              {"read", [&] { return MemoryCommand(std::move(tree.m_read)); }},
              {"delete", [&] { return MemoryCommand(std::move(tree.m_delete)); }},
              {"cleanup", [] { return MemoryCommand(MemoryCleanup{}); }}})};
  } else if (name == "generate") cli.command = std::move(tree.generate);
  return cli;
}

}  // namespace sorvel::cli
