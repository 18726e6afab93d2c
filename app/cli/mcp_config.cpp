#include "app/cli/mcp_config.h"

#include <cerrno>
#include <sstream>
#include <system_error>

#include "app/client/toml_text.h"
#include "app/local_api/mcp_entry.h"
#include "core/pages/text.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "core/util/utf8.h"
#include "core/vault/atomic_write.h"

namespace sorvel::cli {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kEntryKey = "sorvel";
constexpr std::string_view kTokenVar = "SORVEL_API_TOKEN";
constexpr std::string_view kPortVar = "SORVEL_API_PORT";

std::string cannot_read(const fs::path& path, const std::string& reason) {
  return "cannot read " + path.string() + ": " + reason;
}

// The file's text; a missing file is empty when `missing_is_empty`.
std::expected<std::string, std::string> read_config_text(const fs::path& path, bool missing_is_empty) {
  auto text = core::read_utf8_file(path);
  if (text) return std::move(*text);
  if (missing_is_empty && text.error().code == ENOENT) return std::string();
  return std::unexpected(cannot_read(path, text.error().message));
}

ordered_json json_entry(McpClientKind kind, const McpLaunch& launch) {
  return build_mcp_server_entry(kind == McpClientKind::ClaudeCode, launch.program, launch.token, launch.port);
}

// codex's entry: the JSON entry's members as TOML (no "type").
toml::table toml_entry(const McpLaunch& launch) {
  const ordered_json j = json_entry(McpClientKind::Codex, launch);
  toml::table entry;
  entry.insert_or_assign("command", j["command"].get<std::string>());
  toml::array args;
  for (const auto& a : j["args"]) args.push_back(a.get<std::string>());
  entry.insert_or_assign("args", std::move(args));
  toml::table env;
  for (const auto& [name, value] : j["env"].items()) env.insert_or_assign(name, value.get<std::string>());
  entry.insert_or_assign("env", std::move(env));
  return entry;
}

std::string pretty_text(const ordered_json& doc) { return core::dump_pretty(doc) + "\n"; }

std::expected<ordered_json, std::string> parse_json_config(std::string_view text) {
  auto doc = core::parse_ordered_json(text);
  if (!doc) return std::unexpected("existing config is not valid JSON: " + doc.error().message);
  return std::move(*doc);
}

// What an entry's env names: the token, and the port when it sets one.
struct EntryEnv {
  std::string token;
  std::optional<std::string> port;
};

// mcpServers.sorvel.env of an object, when every step is there and it holds a token.
std::optional<EntryEnv> json_env(const ordered_json& holder) {
  const ordered_json* at = &holder;
  for (std::string_view step : {std::string_view("mcpServers"), kEntryKey, std::string_view("env")}) {
    if (!at->is_object()) return std::nullopt;
    auto it = at->find(std::string(step));
    if (it == at->end() || !it->is_object()) return std::nullopt;
    at = &*it;
  }
  auto token = at->find(std::string(kTokenVar));
  if (token == at->end() || !token->is_string()) return std::nullopt;
  EntryEnv env{token->get<std::string>(), std::nullopt};
  auto port = at->find(std::string(kPortVar));
  if (port != at->end() && port->is_string()) env.port = port->get<std::string>();
  return env;
}

std::optional<EntryEnv> toml_env(const toml::table& doc) {
  const toml::node* at = &doc;
  for (std::string_view step : {std::string_view("mcp_servers"), kEntryKey, std::string_view("env")}) {
    const toml::table* table = at->as_table();
    at = table ? table->get(step) : nullptr;
    if (at == nullptr || !at->is_table()) return std::nullopt;
  }
  const toml::node* token = at->as_table()->get(kTokenVar);
  if (token == nullptr || !token->is_string()) return std::nullopt;
  EntryEnv env{token->as_string()->get(), std::nullopt};
  const toml::node* port = at->as_table()->get(kPortVar);
  if (port != nullptr && port->is_string()) env.port = port->as_string()->get();
  return env;
}

// The file a config path stands for: a symbolic link (as dotfile managers keep them) is followed
// to the file it names, so that the file is replaced and the link stays.
fs::path link_target(const fs::path& path) {
  fs::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(at, ec)) break;
    fs::path target = fs::read_symlink(at, ec);
    if (ec) break;
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return at;
}

// A merge's complaint about a file's content, named by the file.
std::string about_file(const fs::path& path, const std::string& error) { return path.string() + ": " + error; }

std::expected<fs::path, std::string> write_config(const fs::path& path, std::string text) {
  auto written = core::atomic_write(link_target(path), text);
  core::secure_zero(text.data(), text.size());
  if (!written) return std::unexpected("cannot write " + path.string() + ": I/O error: " + written.error().message);
  return path;
}

McpConfigEntry found_entry(const fs::path& path, McpClientKind kind, EntryEnv env,
                           std::optional<std::string> project = std::nullopt) {
  McpConfigEntry e;
  e.path = path;
  e.token = core::SecretString::take(env.token);
  e.port = std::move(env.port);
  e.project = std::move(project);
  e.kind = kind;
  return e;
}

}  // namespace

std::string_view mcp_client_name(McpClientKind kind) {
  switch (kind) {
    case McpClientKind::ClaudeCode: return "claude-code";
    case McpClientKind::ClaudeDesktop: return "claude-desktop";
    case McpClientKind::Cursor: return "cursor";
    case McpClientKind::Windsurf: return "windsurf";
    case McpClientKind::GeminiCli: return "gemini-cli";
    case McpClientKind::Codex: return "codex";
  }
  return "codex";
}

std::optional<McpClientKind> mcp_client_of_name(std::string_view name) {
  for (McpClientKind k : kMcpClientKinds)
    if (mcp_client_name(k) == name) return k;
  return std::nullopt;
}

std::expected<fs::path, std::string> mcp_config_path(McpClientKind kind, bool project, const McpDirs& dirs) {
  if (project) {
    if (kind == McpClientKind::ClaudeCode) return dirs.cwd / ".mcp.json";
    if (kind == McpClientKind::Cursor) return dirs.cwd / ".cursor" / "mcp.json";
    return std::unexpected(std::string(mcp_client_name(kind)) + " has no project-scoped config; omit --project");
  }
  switch (kind) {
    case McpClientKind::ClaudeCode: return dirs.home / ".claude.json";
    case McpClientKind::ClaudeDesktop: return dirs.config / "Claude" / "claude_desktop_config.json";
    case McpClientKind::Cursor: return dirs.home / ".cursor" / "mcp.json";
    case McpClientKind::Windsurf: return dirs.home / ".codeium" / "windsurf" / "mcp_config.json";
    case McpClientKind::GeminiCli: return dirs.home / ".gemini" / "settings.json";
    case McpClientKind::Codex: return dirs.home / ".codex" / "config.toml";
  }
  return dirs.home / ".codex" / "config.toml";
}

std::expected<std::string, std::string> merge_json_mcp_config(std::string_view existing, McpClientKind kind,
                                                              const McpLaunch& launch) {
  ordered_json doc = ordered_json::object();
  if (!core::trim_unicode(existing).empty()) {
    auto parsed = parse_json_config(existing);
    if (!parsed) return std::unexpected(parsed.error());
    doc = std::move(*parsed);
    if (!doc.is_object()) return std::unexpected(std::string("existing config is not a JSON object"));
  }
  auto servers = doc.find("mcpServers");
  if (servers == doc.end()) {
    doc["mcpServers"] = ordered_json::object();
    servers = doc.find("mcpServers");
  } else if (!servers->is_object()) {
    return std::unexpected(std::string("existing config has a non-object `mcpServers`"));
  }
  (*servers)[std::string(kEntryKey)] = json_entry(kind, launch);
  return pretty_text(doc);
}

std::expected<std::string, std::string> merge_toml_mcp_config(std::string_view existing, const McpLaunch& launch) {
  toml::table doc;
  if (!core::trim_unicode(existing).empty()) {
    auto parsed = parse_toml_text(existing);
    if (!parsed) return std::unexpected("existing config.toml does not parse: " + parsed.error());
    doc = std::move(*parsed);
  }
  toml::node* servers = doc.get("mcp_servers");
  if (servers == nullptr) {
    doc.insert_or_assign("mcp_servers", toml::table{});
    servers = doc.get("mcp_servers");
  } else if (!servers->is_table()) {
    return std::unexpected(std::string("existing config.toml has a non-table `mcp_servers`"));
  }
  servers->as_table()->insert_or_assign(kEntryKey, toml_entry(launch));
  std::ostringstream out;
  out << toml::toml_formatter(doc, toml::toml_formatter::default_flags & ~toml::format_flags::indentation);
  std::string text = out.str();
  if (!text.ends_with('\n')) text.push_back('\n');
  return text;
}

namespace {

// The path and the text `install_mcp_entry` writes; every complaint about the file is met here.
std::expected<std::pair<fs::path, std::string>, std::string> merged_install(McpClientKind kind, bool project,
                                                                             const McpLaunch& launch,
                                                                             const McpDirs& dirs) {
  auto path = mcp_config_path(kind, project, dirs);
  if (!path) return std::unexpected(path.error());
  auto existing = read_config_text(*path, true);
  if (!existing) return std::unexpected(existing.error());
  auto merged = kind == McpClientKind::Codex ? merge_toml_mcp_config(*existing, launch)
                                             : merge_json_mcp_config(*existing, kind, launch);
  core::secure_zero(existing->data(), existing->size());
  if (!merged) return std::unexpected(about_file(*path, merged.error()));
  return std::pair{std::move(*path), std::move(*merged)};
}

// The text `refresh_mcp_entry` writes.
std::expected<std::string, std::string> merged_refresh(const McpConfigEntry& entry, const McpLaunch& launch) {
  auto text = read_config_text(entry.path, false);
  if (!text) return std::unexpected(text.error());
  std::expected<std::string, std::string> merged;
  if (entry.project) {
    auto doc = parse_json_config(*text);
    core::secure_zero(text->data(), text->size());
    if (!doc) return std::unexpected(about_file(entry.path, doc.error()));
    ordered_json* at = &*doc;
    for (std::string_view step : {std::string_view("projects"), std::string_view(*entry.project),
                                  std::string_view("mcpServers")}) {
      auto it = at->is_object() ? at->find(std::string(step)) : at->end();
      if (it == at->end() || !it->is_object())
        return std::unexpected(about_file(entry.path, "no `mcpServers` for project " + *entry.project));
      at = &*it;
    }
    (*at)[std::string(kEntryKey)] = json_entry(McpClientKind::ClaudeCode, launch);
    merged = pretty_text(*doc);
  } else if (entry.kind == McpClientKind::Codex) {
    merged = merge_toml_mcp_config(*text, launch);
  } else {
    merged = merge_json_mcp_config(*text, entry.kind, launch);
  }
  core::secure_zero(text->data(), text->size());
  if (!merged) return std::unexpected(about_file(entry.path, merged.error()));
  return merged;
}

// A check merges with an empty token: whether a file takes the entry does not depend on it.
constexpr McpLaunch kCheckLaunch{"", "", 0};

}  // namespace

std::expected<fs::path, std::string> install_mcp_entry(McpClientKind kind, bool project, const McpLaunch& launch,
                                                      const McpDirs& dirs) {
  auto merged = merged_install(kind, project, launch, dirs);
  if (!merged) return std::unexpected(merged.error());
  auto& [path, text] = *merged;
  const fs::path folder = link_target(path).parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    core::secure_zero(text.data(), text.size());
    return std::unexpected("cannot create " + folder.string() + ": " + ec.message());
  }
  return write_config(path, std::move(text));
}

std::expected<void, std::string> check_mcp_entry(McpClientKind kind, bool project, const McpDirs& dirs) {
  auto merged = merged_install(kind, project, kCheckLaunch, dirs);
  if (!merged) return std::unexpected(merged.error());
  core::secure_zero(merged->second.data(), merged->second.size());
  return {};
}

std::vector<McpConfigEntry> scan_mcp_configs(const fs::path& home, const fs::path& config) {
  const McpDirs dirs{home, config, {}};
  std::vector<McpConfigEntry> found;
  for (McpClientKind kind : kMcpClientKinds) {
    const fs::path path = *mcp_config_path(kind, false, dirs);
    auto text = core::read_utf8_file(path);
    if (!text) continue;
    if (kind == McpClientKind::Codex) {
      auto doc = parse_toml_text(*text);
      if (doc)
        if (auto env = toml_env(*doc)) found.push_back(found_entry(path, kind, std::move(*env)));
      core::secure_zero(text->data(), text->size());
      continue;
    }
    auto doc = core::parse_ordered_json(*text);
    core::secure_zero(text->data(), text->size());
    if (!doc || !doc->is_object()) continue;
    if (auto env = json_env(*doc)) found.push_back(found_entry(path, kind, std::move(*env)));
    if (kind != McpClientKind::ClaudeCode) continue;
    auto projects = doc->find("projects");
    if (projects == doc->end() || !projects->is_object()) continue;
    for (const auto& [name, value] : projects->items())
      if (auto env = value.is_object() ? json_env(value) : std::nullopt)
        found.push_back(found_entry(path, kind, std::move(*env), name));
  }
  return found;
}

std::expected<fs::path, std::string> refresh_mcp_entry(const McpConfigEntry& entry, const McpLaunch& launch) {
  auto merged = merged_refresh(entry, launch);
  if (!merged) return std::unexpected(merged.error());
  return write_config(entry.path, std::move(*merged));
}

std::expected<void, std::string> check_mcp_refresh(const McpConfigEntry& entry) {
  auto merged = merged_refresh(entry, kCheckLaunch);
  if (!merged) return std::unexpected(merged.error());
  core::secure_zero(merged->data(), merged->size());
  return {};
}

std::string describe_mcp_entry(const McpConfigEntry& entry) {
  std::string text = std::string(mcp_client_name(entry.kind)) + " (" + entry.path.string();
  if (entry.project) text += ", project " + *entry.project;
  return text + ")";
}

}  // namespace sorvel::cli
