#pragma once
// The AI tools that start this executable as their MCP server, and their configuration files:
// where each tool keeps them, how the program's entry ("sorvel" in the tool's server list) is
// merged into a file without losing the rest of it, how entries already on the machine are
// found again, and how a found entry gets a new token. Nothing here talks to the vault.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/secret.h"

namespace sorvel::cli {

enum class McpClientKind { ClaudeCode, ClaudeDesktop, Cursor, Windsurf, GeminiCli, Codex };
inline constexpr std::array<McpClientKind, 6> kMcpClientKinds = {
    McpClientKind::ClaudeCode, McpClientKind::ClaudeDesktop, McpClientKind::Cursor,
    McpClientKind::Windsurf,   McpClientKind::GeminiCli,     McpClientKind::Codex};

std::string_view mcp_client_name(McpClientKind kind);
// The exact lower-case name; none for any other text.
std::optional<McpClientKind> mcp_client_of_name(std::string_view name);

// The three folders the files are found from.
struct McpDirs {
  std::filesystem::path home, config, cwd;
};

// What the entry starts: the program's path (bytes), the token it carries and the local API's
// port (a port other than the default goes into the entry's environment too).
struct McpLaunch {
  std::string program;
  std::string_view token;
  std::uint16_t port;
};

struct McpConfigEntry {
  std::filesystem::path path;
  core::SecretString token;
  std::optional<std::string> port;     // the SORVEL_API_PORT its env sets, as written
  std::optional<std::string> project;  // claude-code's per-project entries only
  McpClientKind kind = McpClientKind::ClaudeCode;
};

// "{} has no project-scoped config; omit --project" when project scope is asked of a tool
// without one.
std::expected<std::filesystem::path, std::string> mcp_config_path(McpClientKind kind, bool project,
                                                                  const McpDirs& dirs);

// The file's new text (pretty JSON with a final newline, or TOML with sorted keys).
std::expected<std::string, std::string> merge_json_mcp_config(std::string_view existing, McpClientKind kind,
                                                              const McpLaunch& launch);
std::expected<std::string, std::string> merge_toml_mcp_config(std::string_view existing, const McpLaunch& launch);

// Merges the entry into the tool's file (a missing file counts as empty), creating its folders;
// the path written. A file that is a symbolic link is written where the link points, the link
// kept. A merge's error is "{path}: " and its text.
std::expected<std::filesystem::path, std::string> install_mcp_entry(McpClientKind kind, bool project,
                                                                    const McpLaunch& launch, const McpDirs& dirs);
// Reads the tool's file and merges an entry into it without writing: the error `install_mcp_entry`
// would meet before its write, so a run can refuse before it registers a client.
std::expected<void, std::string> check_mcp_entry(McpClientKind kind, bool project, const McpDirs& dirs);

// The program's entries in the tools' user-scope files, in tool order (claude-code's own entry
// before its per-project ones). Unreadable files and incomplete entries are passed over.
std::vector<McpConfigEntry> scan_mcp_configs(const std::filesystem::path& home, const std::filesystem::path& config);

std::expected<std::filesystem::path, std::string> refresh_mcp_entry(const McpConfigEntry& entry,
                                                                    const McpLaunch& launch);
// The same before-the-write check for `refresh_mcp_entry`.
std::expected<void, std::string> check_mcp_refresh(const McpConfigEntry& entry);

// "{tool} ({path})", or "{tool} ({path}, project {project})".
std::string describe_mcp_entry(const McpConfigEntry& entry);

}  // namespace sorvel::cli
