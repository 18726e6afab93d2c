#pragma once
// The agent-memory namespace of the working directory: SORVEL_AGENT_NS, else a `.sorvel`
// marker found upward (below the home directory) that the user accepted on this machine, else
// a name derived from the working folder, else "default". Accepted markers are kept in
// `trusted-markers.json` in the folder "sorvel" of the user's configuration directory: a marker
// that arrived with a clone decides nothing until it is accepted.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sorvel::cli {

enum class NamespaceSource { Environment, Marker, FolderName, Default };
std::string_view namespace_source_text(NamespaceSource source);

struct ProjectMarker {
  std::string namespace_;
  std::filesystem::path path;  // the `.sorvel` file itself
};

struct IgnoredMarker {
  std::filesystem::path path;
  std::string namespace_;
  std::string accept_with = "sorvel namespace trust";
};

struct ResolvedNamespace {
  std::string namespace_;
  NamespaceSource source = NamespaceSource::Default;
  std::optional<std::filesystem::path> marker_path;
  std::optional<IgnoredMarker> ignored_marker;
};

// Keys namespace, source, marker_path (null when absent) and ignored_marker (left out when
// absent); "path contains invalid UTF-8 characters" when a path cannot be written.
std::expected<nlohmann::ordered_json, std::string> namespace_json(const ResolvedNamespace& ns);

struct TrustedMarker {
  std::filesystem::path path;
  std::string namespace_;
};

ResolvedNamespace resolve_namespace();
// Warnings about unreadable or invalid markers go to standard error; `stop` and what lies
// above it are never examined.
std::optional<ProjectMarker> find_project_marker(const std::filesystem::path& start,
                                                 const std::optional<std::filesystem::path>& stop);
std::expected<std::string, std::string> parse_project_marker(std::string_view text);
// None when the text yields no folder name.
std::optional<std::string> folder_name_namespace(std::string_view folder_name);

// XDG_CONFIG_HOME when absolute, else ".config" in the home directory.
std::optional<std::filesystem::path> user_config_dir();
std::optional<std::filesystem::path> trusted_markers_path();
std::vector<TrustedMarker> load_trusted_markers();
std::vector<TrustedMarker> remember_trusted_marker(std::vector<TrustedMarker> list,
                                                   const std::filesystem::path& marker,
                                                   std::string_view namespace_);
std::expected<void, std::string> save_trusted_markers(const std::vector<TrustedMarker>& list);

struct NamespaceShow {};
struct NamespaceInit {
  std::optional<std::string> name;
};
struct NamespaceTrust {};

std::expected<void, std::string> run_namespace_show();
std::expected<void, std::string> run_namespace_init(const std::optional<std::string>& name);
std::expected<void, std::string> run_namespace_trust();

}  // namespace sorvel::cli
