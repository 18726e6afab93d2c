#include "app/cli/mcp_commands.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/cli/quick_cli.h"
#include "app/cli/tokens_log.h"
#include "app/client/api_connection.h"
#include "app/client/namespace.h"
#include "app/local_api/clients.h"
#include "app/local_api/mcp_entry.h"
#include "app/net/http_client.h"
#include "app/terminal/output.h"
#include "app/xdg/xdg_dirs.h"
#include "core/pages/text.h"
#include "core/util/ascii.h"
#include "core/util/json.h"
#include "core/util/overload.h"
#include "core/vault/settings_file.h"

namespace sorvel::cli {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPlaceholder = "<SORVEL_API_TOKEN>";

// Home, configuration and working directories, in that order of checking.
std::expected<McpDirs, std::string> mcp_dirs() {
  auto home = desktop::home_dir();
  if (!home) return std::unexpected(std::string("No home dir"));
  auto config = user_config_dir();
  if (!config) return std::unexpected(std::string("No config dir"));
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return std::unexpected(ec.message());
  return McpDirs{*home, *config, cwd};
}

std::expected<fs::path, std::string> vault_with_config(const std::optional<fs::path>& given) {
  fs::path vault;
  if (given) {
    vault = *given;
  } else {
    auto found = find_vault_dir();
    if (!found) return std::unexpected(found.error());
    vault = *found;
  }
  std::error_code ec;
  if (!fs::is_regular_file(vault / ".zuzovidodod" / "config.json", ec))
    return std::unexpected("No vault at " + vault.string() + ". Open the vault in Sorvel once, or pass --vault <dir>.");
  return vault;
}

std::expected<std::vector<McpClientKind>, std::string> named_tools(const std::vector<std::string>& names) {
  std::vector<McpClientKind> tools;
  for (const auto& typed : names) {
    auto kind = mcp_client_of_name(core::ascii_lower(core::trim_unicode(typed)));
    if (!kind) {
      std::string all;
      for (McpClientKind k : kMcpClientKinds) all += (all.empty() ? "" : ", ") + std::string(mcp_client_name(k));
      return std::unexpected("Unknown client '" + typed + "'. Supported: " + all);
    }
    if (std::find(tools.begin(), tools.end(), *kind) == tools.end()) tools.push_back(*kind);
  }
  return tools;
}

std::expected<std::string, std::string> program_path(const std::optional<fs::path>& given) {
  if (given) {
    std::error_code ec;
    if (!fs::is_regular_file(*given, ec)) return std::unexpected("--command " + given->string() + " is not a file");
    return given->string();
  }
  auto exe = executable_path();
  if (!exe) return std::unexpected("cannot locate this binary: " + exe.error());
  return *exe;
}

std::expected<void, std::string> print_install(const McpInstall& install, const std::vector<McpClientKind>& tools,
                                               const std::string& program, const McpDirs& dirs,
                                               std::string_view scope_word, std::optional<std::uint16_t> port) {
  // No vault is looked up here: without SORVEL_API_PORT, the entry shows the default port.
  const McpLaunch launch{program, kPlaceholder, port.value_or(kDefaultApiPort)};
  for (McpClientKind kind : tools) {
    auto text = kind == McpClientKind::Codex ? merge_toml_mcp_config("", launch) : merge_json_mcp_config("", kind, launch);
    if (!text) return std::unexpected(text.error());
    out_line(*text);
    auto path = mcp_config_path(kind, install.project, dirs);
    if (!path) return std::unexpected(path.error());
    out_line("");
    out_line("Replace " + std::string(kPlaceholder) + " with a " + std::string(scope_word) +
             " token from Sorvel > Settings > API. File: " + path->string());
  }
  return {};
}

// A failure part-way, with the files this run wrote before it: they hold the new token now.
std::string with_written(const std::string& error, const std::vector<std::string>& written) {
  if (written.empty()) return error + "; nothing written";
  std::string list;
  for (const auto& w : written) list += (list.empty() ? "" : ", ") + w;
  return error + "; already written: " + list;
}

// A write that failed after `made` was registered. While no file holds its token, nobody holds
// it: the client is revoked again, so that a run that wrote nothing leaves nothing behind.
std::string after_failed_write(const fs::path& vault, const RegisteredClient& made, bool token_in_a_file,
                               const std::string& error, const std::vector<std::string>& written) {
  if (!token_in_a_file) {
    auto revoked = revoke_client(vault, made.client.id);
    if (!revoked) {
      std::string kept = error + "; client \"" + made.client.name + "\" stays registered (" + revoked.error() + ")";
      return written.empty() ? kept : with_written(kept, written);
    }
  }
  return with_written(error, written);
}

// codex's TOML is written back from its tables alone.
constexpr std::string_view kTomlRewritten =
    "codex's config.toml is written back from its settings alone: its comments and layout are not kept.";

// One client per tool: separate mode (user scope) or project mode (project scope).
std::expected<void, std::string> install_own_clients(const fs::path& vault, const std::vector<McpClientKind>& tools,
                                                     const std::string& program, const McpDirs& dirs, ClientScope scope,
                                                     bool project, std::uint16_t port) {
  // Every file is judged before the first client is registered; a tool without a project file
  // has no file to blame.
  for (McpClientKind kind : tools) {
    if (auto path = mcp_config_path(kind, project, dirs); !path) return std::unexpected(path.error());
    if (auto checked = check_mcp_entry(kind, project, dirs); !checked)
      return std::unexpected(with_written(checked.error(), {}));
  }
  std::vector<std::string> namespaces;
  if (project) namespaces = {resolve_namespace().namespace_, "global"};
  std::vector<std::string> done;
  for (McpClientKind kind : tools) {
    const std::string tool(mcp_client_name(kind));
    auto made = register_client(vault, name_with_hostname(tool), scope, namespaces, std::nullopt);
    if (!made) return std::unexpected("Cannot register " + tool + " as an API client: " + made.error());
    auto written = install_mcp_entry(kind, project, McpLaunch{program, made->token.view(), port}, dirs);
    if (!written) return std::unexpected(after_failed_write(vault, *made, false, written.error(), done));
    done.push_back(tool + " (" + written->string() + ")");
    out_line("Added Sorvel to " + written->string() + " as client \"" + made->client.name + "\" (" +
             std::string(scope_name(scope)) + " scope, its own token). Restart " + tool + " to pick it up.");
    if (kind == McpClientKind::Codex) out_line(std::string(kTomlRewritten));
  }
  return {};
}

std::expected<void, std::string> install_shared(const fs::path& vault, const std::vector<McpClientKind>& tools,
                                                const std::string& program, const McpDirs& dirs, ClientScope scope,
                                                std::uint16_t port) {
  auto registry = load_client_registry(vault);
  if (!registry) return std::unexpected("Cannot read the client registry: " + registry.error());
  const std::vector<McpConfigEntry> found = scan_mcp_configs(dirs.home, dirs.config);
  const SharedInstallPlan plan = plan_shared_install(registry->clients, found, tools);
  std::vector<McpClientKind> fresh;  // the named tools whose user-scope file holds no entry yet
  for (McpClientKind kind : tools)
    if (std::none_of(found.begin(), found.end(), [&](const McpConfigEntry& e) { return e.kind == kind && !e.project; }))
      fresh.push_back(kind);
  for (McpClientKind kind : fresh)
    if (auto checked = check_mcp_entry(kind, false, dirs); !checked)
      return std::unexpected(with_written(checked.error(), {}));
  for (std::size_t i : plan.refresh)
    if (auto checked = check_mcp_refresh(found[i]); !checked)
      return std::unexpected(with_written(checked.error(), {}));
  auto made = register_client(vault, name_with_hostname("AI tools"), scope, {}, std::string("shared"));
  if (!made) return std::unexpected("Cannot register the shared client: " + made.error());
  const McpLaunch launch{program, made->token.view(), port};

  std::vector<std::string> written;
  bool codex_written = false;
  for (McpClientKind kind : fresh) {
    auto path = install_mcp_entry(kind, false, launch, dirs);
    if (!path) return std::unexpected(after_failed_write(vault, *made, !written.empty(), path.error(), written));
    written.push_back(std::string(mcp_client_name(kind)) + " (" + path->string() + ")");
    codex_written |= kind == McpClientKind::Codex;
  }
  for (std::size_t i : plan.refresh) {
    if (auto path = refresh_mcp_entry(found[i], launch); !path)
      return std::unexpected(after_failed_write(vault, *made, !written.empty(), path.error(), written));
    written.push_back(terminal_safe(describe_mcp_entry(found[i])));
    codex_written |= found[i].kind == McpClientKind::Codex;
  }
  std::size_t retired = 0;
  for (const auto& id : plan.retire) {
    auto removed = revoke_client(vault, id);
    if (!removed) return std::unexpected("Cannot retire the previous shared token: " + removed.error());
    if (*removed) ++retired;
  }

  out_line("One shared " + std::string(scope_name(scope)) + " token, client \"" + made->client.name + "\" (" +
           made->client.hint + "), registered in " + vault.string() + ".");
  out_line("Written to:");
  for (const auto& line : written) out_line("  " + line);
  for (std::size_t i : plan.keep)
    out_line("  kept as is: " + terminal_safe(describe_mcp_entry(found[i])) + " (a token of its own)");
  if (codex_written) out_line(std::string(kTomlRewritten));
  if (retired > 0) out_line("Retired " + std::to_string(retired) + " previous shared token(s).");
  out_line("Restart each tool to pick the token up. A Claude Code session that was open during this install may "
           "write its old copy of ~/.claude.json back on exit; run `sorvel mcp doctor` afterwards to check.");
  return {};
}

std::expected<void, std::string> run_install(const McpInstall& install) {
  auto tools = named_tools(install.clients);
  if (!tools) return std::unexpected(tools.error());
  auto program = program_path(install.command);
  if (!program) return std::unexpected(program.error());
  auto dirs = mcp_dirs();
  if (!dirs) return std::unexpected(dirs.error());
  const ClientScope scope = install.secrets ? ClientScope::Secrets : ClientScope::Notes;
  // The port the tools' server is to call: the one this install was told, else the vault's.
  const std::optional<std::uint16_t> env_port = api_port_or_exit();
  if (install.print) return print_install(install, *tools, *program, *dirs, scope_name(scope), env_port);
  auto vault = vault_with_config(install.vault);
  if (!vault) return std::unexpected(vault.error());
  const std::uint16_t port = env_port.value_or(core::read_config(*vault).local_api_port);
  if (install.project || install.separate)
    return install_own_clients(*vault, *tools, *program, *dirs, scope, install.project, port);
  return install_shared(*vault, *tools, *program, *dirs, scope, port);
}

// "app not answering", "app refuses it" or "app accepts it"; `answered` is set by any answer.
std::string_view app_status(std::uint16_t port, std::string_view token, bool& answered) {
  net::HttpRequest request;
  request.method = "GET";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/api/status";
  std::string authorization = "Bearer " + std::string(token);
  request.headers.emplace_back("Authorization", authorization);
  core::secure_zero(authorization.data(), authorization.size());
  net::HttpOptions options;
  options.allowed = net::AllowedAddresses::LoopbackOnly;
  options.total_timeout = std::chrono::seconds(2);
  auto reply = net::http_request(request, options);
  std::string& held = request.headers.front().second;
  core::secure_zero(held.data(), held.size());
  if (!reply) return "app not answering";
  answered = true;
  return reply->status == 401 ? "app refuses it" : "app accepts it";
}

std::string token_label(const std::optional<ClientToken>& client) {
  if (!client) return "NOT KNOWN to this vault";
  if (client->kind == "shared") return "shared token";
  if (!client->namespaces.empty()) return "project token (" + terminal_safe(client->name) + ")";
  return "own token (" + terminal_safe(client->name) + ")";
}

std::expected<void, std::string> run_doctor(const McpDoctor& doctor) {
  fs::path vault;
  if (doctor.vault) {
    vault = *doctor.vault;
  } else {
    auto found = find_vault_dir();
    if (!found) return std::unexpected(found.error());
    vault = *found;
  }
  auto home = desktop::home_dir();
  if (!home) return std::unexpected(std::string("No home dir"));
  auto config_dir = user_config_dir();
  if (!config_dir) return std::unexpected(std::string("No config dir"));
  auto checked = vault_with_config(vault);
  if (!checked) return std::unexpected(checked.error());
  auto registry = load_client_registry(vault);
  if (!registry) return std::unexpected("Cannot read the client registry: " + registry.error());
  // The settings reader falls back to the backup, then to the defaults: it never fails.
  const core::VaultConfig settings = core::read_config(vault);
  const std::uint16_t port = settings.local_api_port;

  const std::vector<McpConfigEntry> found = scan_mcp_configs(*home, *config_dir);
  // The port an entry's server calls: the one its entry names, else the vault's; none for a
  // value that is no port.
  auto port_of = [port](const McpConfigEntry& entry) -> std::expected<std::uint16_t, std::string> {
    auto named = api_port_setting(entry.port ? entry.port->c_str() : nullptr);
    if (!named) return std::unexpected(named.error());
    return named->value_or(port);
  };
  std::string elsewhere;  // the other ports the entries call, each once, in scan order
  std::vector<std::uint16_t> other_ports;
  for (const auto& entry : found)
    if (auto p = port_of(entry); p && *p != port && std::find(other_ports.begin(), other_ports.end(), *p) == other_ports.end()) {
      other_ports.push_back(*p);
      elsewhere += (elsewhere.empty() ? "" : ", ") + std::to_string(*p);
    }
  const std::string enabled = settings.local_api_enabled.value_or(false) ? "enabled" : "not enabled";
  out_line("Vault: " + vault.string());
  if (elsewhere.empty())
    out_line("Local API: port " + std::to_string(port) + ", " + enabled);
  else
    out_line("Local API: port " + std::to_string(port) + " in the vault's settings, " + enabled +
             "; the entries below call port " + elsewhere);
  out_line("");
  out_line("Tokens the vault knows:");
  if (registry->clients.empty()) out_line("  none");
  for (const auto& c : registry->clients)
    out_line("  " + pad_chars(terminal_safe(c.hint), 12) + "  " + pad_chars(core::ascii_lower(scope_name(c.scope)), 8) + "  " +
             pad_chars(terminal_safe(c.kind.value_or("own")), 7) + "  " + terminal_safe(c.name));
  out_line("");

  out_line("Config files on this machine:");
  std::size_t stale = 0;
  std::string stale_tools;     // the tools of the stale entries, each once, in scan order
  bool stale_secrets = false;  // a stale token of the Secrets form
  std::vector<McpClientKind> stale_kinds;
  bool answered = false;
  std::vector<bool> carried(registry->clients.size(), false);
  std::vector<std::uint16_t> tried;  // the ports asked, in order of first use
  if (found.empty()) out_line("  none hold a sorvel entry");
  for (const auto& entry : found) {
    auto client = find_client_by_token(registry->clients, entry.token.view());
    if (!client) {
      ++stale;
      stale_secrets |= entry.token.view().starts_with("srvs_");
      if (std::find(stale_kinds.begin(), stale_kinds.end(), entry.kind) == stale_kinds.end()) {
        stale_kinds.push_back(entry.kind);
        stale_tools += " " + std::string(mcp_client_name(entry.kind));
      }
    }
    for (std::size_t i = 0; i < registry->clients.size(); ++i)
      if (client && registry->clients[i].token_hash == client->token_hash) carried[i] = true;
    // The tool's server calls the port its entry names; one it cannot use leaves it unconnected.
    auto entry_port = port_of(entry);
    std::string_view status = "app not answering";
    std::string where;
    if (entry_port) {
      const std::uint16_t asked = *entry_port;
      if (std::find(tried.begin(), tried.end(), asked) == tried.end()) tried.push_back(asked);
      status = app_status(asked, entry.token.view(), answered);
      where = " on port " + std::to_string(asked);
    } else {
      where = ": " + entry_port.error();
    }
    out_line("  " + pad_chars(token_hint(entry.token.view()), 12) + "  " + pad_chars(token_label(client), 26) + "  " +
             pad_chars(status, 18) + "  " + terminal_safe(describe_mcp_entry(entry)) + where);
  }
  out_line("");

  std::vector<const ClientToken*> uncarried;
  for (std::size_t i = 0; i < registry->clients.size(); ++i)
    if (!carried[i] && registry->clients[i].kind != "extension") uncarried.push_back(&registry->clients[i]);
  if (!uncarried.empty()) {
    out_line("Tokens no config file here carries (in use elsewhere, or left over; revoke in Settings if not):");
    for (const ClientToken* c : uncarried) out_line("  " + pad_chars(terminal_safe(c->hint), 12) + "  " + terminal_safe(c->name));
    out_line("");
  }
  if (!answered) {
    if (tried.empty()) tried.push_back(port);
    std::string ports;
    for (std::uint16_t p : tried) ports += (ports.empty() ? "" : " or ") + std::to_string(p);
    out_line("Sorvel did not answer on port " + ports + ": open the app and unlock the vault, then run this again.");
  }
  if (stale > 0) {
    out_line(std::to_string(stale) + " config file(s) hold a token this vault does not know. Fix them in one go:");
    out_line("  sorvel mcp install" + stale_tools + (stale_secrets ? " --secrets" : ""));
    out_line("(name every tool you use; each one then shares the same token).");
  } else if (!found.empty()) {
    out_line("Every config file holds a token this vault knows.");
  }
  return {};
}

std::expected<void, std::string> run_clients() {
  auto dirs = mcp_dirs();
  if (!dirs) return std::unexpected(dirs.error());
  for (McpClientKind kind : kMcpClientKinds) {
    auto project = mcp_config_path(kind, true, *dirs);
    out_line(pad_chars(mcp_client_name(kind), 15) + " user: " + mcp_config_path(kind, false, *dirs)->string() +
             "  project: " + (project ? project->string() : std::string("-")));
  }
  return {};
}

}  // namespace

SharedInstallPlan plan_shared_install(const std::vector<ClientToken>& clients, const std::vector<McpConfigEntry>& found,
                                      const std::vector<McpClientKind>& named) {
  SharedInstallPlan plan;
  for (std::size_t i = 0; i < found.size(); ++i) {
    auto client = find_client_by_token(clients, found[i].token.view());
    bool refresh = true;
    if (client && client->kind != "shared") {
      const bool is_named = std::find(named.begin(), named.end(), found[i].kind) != named.end();
      refresh = client->namespaces.empty() && is_named;
    }
    (refresh ? plan.refresh : plan.keep).push_back(i);
  }
  for (const auto& c : clients)
    if (c.kind == "shared") plan.retire.push_back(c.id);
  return plan;
}

std::expected<void, std::string> run_mcp_command(const McpCommand& command) {
  return std::visit(core::Overload{[](const McpInstall& i) { return run_install(i); },
                                   [](const McpDoctor& d) { return run_doctor(d); },
                                   [](const McpClients&) { return run_clients(); }},
                    command);
}

}  // namespace sorvel::cli
