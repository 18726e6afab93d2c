/*
 * Decides which memory namespace a working directory belongs to and lets the user pin that choice.
 * Resolution tries the environment, then a marker file found by walking up the directories, then
 * the folder's name, then a fixed default. A marker counts just when this machine's list of
 * accepted markers holds the same path and namespace; otherwise it is reported as ignored and the
 * search for a name goes on. The init and trust commands write that list, and init creates the
 * marker too.
 */
#include "app/client/namespace.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/pages/listing.h"
#include "app/pages/memory_namespace.h"
#include "app/xdg/xdg_dirs.h"
#include "core/pages/text.h"
#include "core/util/file.h"
#include "core/util/utf8.h"
#include "core/vault/atomic_write.h"

namespace sorvel::cli {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarkerName = ".sorvel";
constexpr std::string_view kInvalidUtf8Path = "path contains invalid UTF-8 characters";

void warn(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void print_stdout(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Compares the text of the paths after normalising: /a/./b equals /a/b, but symbolic links are not
// followed and the disk is not read.
bool same_path(const fs::path& a, const fs::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

// Paths on Linux are plain bytes, while the JSON library throws when asked to write a string that
// is not UTF-8. Callers check here first and return an error instead.
std::optional<std::string> utf8_path(const fs::path& p) {
  if (!core::is_valid_utf8(p.native())) return std::nullopt;
  return p.native();
}

std::expected<fs::path, std::string> working_dir() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return std::unexpected("cannot read cwd: " + ec.message());
  return cwd;
}

}  // namespace

std::string_view namespace_source_text(NamespaceSource source) {
  switch (source) {
    case NamespaceSource::Environment:
      return "environment";
    case NamespaceSource::Marker:
      return "marker";
    case NamespaceSource::FolderName:
      return "folder-name";
    case NamespaceSource::Default:
      return "default";
  }
  // Reached just for a value outside the enumeration; the switch returns for each named one.
  return "default";
}

std::expected<nlohmann::ordered_json, std::string> namespace_json(const ResolvedNamespace& ns) {
  nlohmann::ordered_json out;
  out["namespace"] = ns.namespace_;
  out["source"] = namespace_source_text(ns.source);
  if (ns.marker_path) {
    auto p = utf8_path(*ns.marker_path);
    if (!p) return std::unexpected(std::string(kInvalidUtf8Path));
    out["marker_path"] = *p;
  } else {
    // The key is present in either case, as null without a marker, whereas ignored_marker is left
    // out entirely when there is none.
    out["marker_path"] = nullptr;
  }
  if (ns.ignored_marker) {
    auto p = utf8_path(ns.ignored_marker->path);
    if (!p) return std::unexpected(std::string(kInvalidUtf8Path));
    out["ignored_marker"] = nlohmann::ordered_json{{"path", *p},
                                                   {"namespace", ns.ignored_marker->namespace_},
                                                   {"accept_with", ns.ignored_marker->accept_with}};
  }
  return out;
}

// The first `namespace` line decides. Blank lines, # comments, lines without "=" and other keys
// are skipped, but a bad value on that line is an error and later lines are not consulted.
std::expected<std::string, std::string> parse_project_marker(std::string_view text) {
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // After the last line the rest becomes empty, which ends the loop whether or not the file ends
    // in a newline.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = core::trim_unicode(line);
    if (line.empty() || line.front() == '#') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (core::trim_unicode(line.substr(0, eq)) != "namespace") continue;
    std::string_view value = core::trim_unicode(line.substr(eq + 1));
    // Quotes of either kind are stripped from both ends without having to match, so "app", 'app'
    // and app all give app.
    auto quote = [](char c) { return c == '"' || c == '\''; };
    while (!value.empty() && quote(value.front())) value.remove_prefix(1);
    while (!value.empty() && quote(value.back())) value.remove_suffix(1);
    if (auto valid = validate_agent_namespace(value); !valid) return std::unexpected(valid.error().message());
    if (value == "global") return std::unexpected(std::string("`global` is reserved for the shared namespace"));
    return std::string(value);
  }
  return std::unexpected(std::string("no `namespace = ...` line"));
}

// Looks in `start` and then in each parent up to the root. A marker that cannot be read or parsed
// is warned about and passed over, so a valid one higher up can still be found.
std::optional<ProjectMarker> find_project_marker(const fs::path& start,
                                                 const std::optional<fs::path>& stop) {
  fs::path dir = start;
  while (true) {
    // The test comes before the lookup, so the stop directory's own marker is not considered, and
    // a search that starts there finds nothing.
    if (stop && same_path(dir, *stop)) return std::nullopt;
    fs::path marker = dir / kMarkerName;
    std::error_code ec;
    if (fs::is_regular_file(marker, ec)) {
      auto text = core::read_whole_file(marker);
      if (!text) {
        warn("[sorvel] cannot read " + marker.string() + ": " + text.error().message);
      } else if (!core::is_valid_utf8(*text)) {
        warn("[sorvel] cannot read " + marker.string() + ": stream did not contain valid UTF-8");
      } else if (auto ns = parse_project_marker(*text); !ns) {
        warn("[sorvel] ignoring " + marker.string() + ": " + ns.error());
      } else {
        return ProjectMarker{std::move(*ns), marker};
      }
    }
    // The root has no relative part, so the walk ends here once the root itself has been looked
    // at.
    if (!dir.has_relative_path()) return std::nullopt;
    fs::path parent = dir.parent_path();
    if (parent == dir) return std::nullopt;
    dir = std::move(parent);
  }
}

// Lowercases the name and joins its runs of ASCII letters, digits and underscores with single
// dashes, to 64 characters at most. "My App (v2)" becomes "my-app-v2". A name with no such
// character gives nothing.
std::optional<std::string> folder_name_namespace(std::string_view folder_name) {
  std::string lowered = unicode_lowercase(core::trim_unicode(core::utf8_lossy(folder_name)));
  std::string out;
  bool pending_separator = false;
  for (std::size_t i = 0; i < lowered.size() && out.size() < 64;) {
    core::Utf8Char c = core::decode_utf8(lowered, i);
    i += c.size;
    bool keep = c.valid && ((c.code >= 'a' && c.code <= 'z') || (c.code >= 'A' && c.code <= 'Z') ||
                            (c.code >= '0' && c.code <= '9') || c.code == '_');
    if (!keep) {
      // A separator is just noted here and written when the next kept character arrives. Runs
      // therefore shrink to one dash, and none appears at the start or the end.
      pending_separator = !out.empty();
      continue;
    }
    if (pending_separator) {
      out.push_back('-');
      pending_separator = false;
      // With 63 characters written, the dash is the 64th and leaves no room for what follows; the
      // loop after this one then removes it again.
      if (out.size() >= 64) break;
    }
    out.push_back(static_cast<char>(c.code));
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  if (out.empty()) return std::nullopt;
  // "global" is reserved for the shared namespace, so a folder of that name gets "global-project".
  if (out == "global") out += "-project";
  return out;
}

std::optional<fs::path> user_config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is passed over in favour of ~/.config.
  if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg);
  if (auto home = desktop::home_dir()) return *home / ".config";
  return std::nullopt;
}

std::optional<fs::path> trusted_markers_path() {
  auto config = user_config_dir();
  if (!config) return std::nullopt;
  return *config / "sorvel" / "trusted-markers.json";
}

// The list is taken whole or not at all: a missing file, broken JSON or a single entry without its
// two strings gives an empty list, and then no marker counts as accepted.
std::vector<TrustedMarker> load_trusted_markers() {
  auto path = trusted_markers_path();
  if (!path) return {};
  auto text = core::read_whole_file(*path);
  if (!text) return {};
  std::vector<TrustedMarker> list;
  try {
    auto json = nlohmann::json::parse(*text);
    const auto& markers = json.at("markers");
    if (!markers.is_array()) return {};
    for (const auto& m : markers) {
      list.push_back({fs::path(m.at("path").get<std::string>()), m.at("namespace").get<std::string>()});
    }
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  return list;
}

// Drops earlier entries for the same path before adding the new one, so accepting a marker again
// after its namespace changed replaces the old acceptance.
std::vector<TrustedMarker> remember_trusted_marker(std::vector<TrustedMarker> list,
                                                   const fs::path& marker, std::string_view namespace_) {
  std::erase_if(list, [&](const TrustedMarker& m) { return same_path(m.path, marker); });
  list.push_back({marker, std::string(namespace_)});
  return list;
}

std::expected<void, std::string> save_trusted_markers(const std::vector<TrustedMarker>& list) {
  auto path = trusted_markers_path();
  if (!path) return std::unexpected(std::string("no user configuration directory on this system"));
  nlohmann::ordered_json markers = nlohmann::ordered_json::array();
  for (const auto& m : list) {
    // Paths are checked while the document is still being built, so one that cannot be written as
    // JSON fails before the file on disk is touched.
    auto p = utf8_path(m.path);
    if (!p) return std::unexpected(std::string(kInvalidUtf8Path));
    markers.push_back(nlohmann::ordered_json{{"path", *p}, {"namespace", m.namespace_}});
  }
  std::error_code ec;
  // An existing directory is no error here, which is why the error code is tested and not the
  // returned bool.
  fs::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  nlohmann::ordered_json doc{{"markers", std::move(markers)}};
  if (auto w = core::atomic_write(*path, doc.dump(2)); !w) return std::unexpected(w.error().message);
  return {};
}

// The first source that yields a name wins. The variable is looked at before the working
// directory, so it applies even where that directory cannot be read.
ResolvedNamespace resolve_namespace() {
  if (const char* env = std::getenv("SORVEL_AGENT_NS"); env != nullptr && core::is_valid_utf8(env)) {
    std::string_view trimmed = core::trim_unicode(env);
    if (!trimmed.empty()) return {std::string(trimmed), NamespaceSource::Environment, {}, {}};
  }
  auto cwd = working_dir();
  if (!cwd) return {"default", NamespaceSource::Default, {}, {}};
  auto home = desktop::home_dir();
  auto trusted = load_trusted_markers();
  std::optional<IgnoredMarker> ignored;
  if (auto marker = find_project_marker(*cwd, home)) {
    for (const auto& t : trusted) {
      // Both the path and the namespace have to match. If a pull changes the marker from "a" to
      // "b", the earlier acceptance no longer covers it until the user accepts it again.
      if (same_path(t.path, marker->path) && t.namespace_ == marker->namespace_)
        return {marker->namespace_, NamespaceSource::Marker, marker->path, {}};
    }
    // The refused marker travels along with whichever fallback is returned, so the caller can tell
    // the user about it.
    ignored = IgnoredMarker{marker->path, marker->namespace_};
  }
  bool at_home = home && same_path(*cwd, *home);
  fs::path name = cwd->filename();
  // The root and the home directory say nothing about a project, so both go to the default instead
  // of lending their names.
  if (cwd->has_relative_path() && !at_home && !name.empty() && name != "." && name != "..") {
    if (auto ns = folder_name_namespace(name.native()))
      return {std::move(*ns), NamespaceSource::FolderName, {}, std::move(ignored)};
  }
  return {"default", NamespaceSource::Default, {}, std::move(ignored)};
}

std::expected<void, std::string> run_namespace_show() {
  auto json = namespace_json(resolve_namespace());
  // A path that cannot be written as JSON text is reported, not hidden behind an empty line.
  if (!json) return std::unexpected(json.error());
  print_stdout(json->dump(2) + "\n");
  return {};
}

std::expected<void, std::string> run_namespace_init(const std::optional<std::string>& name) {
  auto cwd = working_dir();
  if (!cwd) return std::unexpected(cwd.error());
  fs::path marker = *cwd / kMarkerName;
  std::error_code ec;
  // Looks at the entry itself without following links, so even a dangling symbolic link counts as
  // existing. Any status other than "not found", a failed lookup included, refuses too.
  if (fs::symlink_status(marker, ec).type() != fs::file_type::not_found)
    return std::unexpected(marker.string() + " already exists; edit it by hand to change the namespace");
  // Without a name, the namespace that applies right now is pinned, whichever source it came from.
  std::string ns = name ? *name : resolve_namespace().namespace_;
  std::string text = "# Sorvel project settings. Committed with the project so every clone\n"
                     "# resolves the same agent memory namespace (ai/memory/" +
                     ns + "/).\nnamespace = \"" + ns + "\"\n";
  // The text goes through the marker parser before anything is written, so a name that a later
  // lookup would refuse, such as "global", leaves no file behind.
  auto parsed = parse_project_marker(text);
  if (!parsed) return std::unexpected(parsed.error());
  {
    // The block closes the file before the acceptance is recorded, and the flush brings write
    // errors to light before the stream is tested.
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) return std::unexpected("cannot write " + marker.string() + ": " + std::generic_category().message(errno));
  }
  // The marker is already on disk at this point. If recording fails it stays there and a second
  // init would refuse it; run_namespace_trust can then accept it.
  auto saved = save_trusted_markers(remember_trusted_marker(load_trusted_markers(), marker, *parsed));
  if (!saved) return std::unexpected("cannot record the accepted marker: " + saved.error());
  print_stdout("Pinned namespace \"" + *parsed + "\" in " + marker.string() +
               ". Commit this file; on other machines run `sorvel namespace trust` after cloning.\n");
  return {};
}

std::expected<void, std::string> run_namespace_trust() {
  auto cwd = working_dir();
  if (!cwd) return std::unexpected(cwd.error());
  // Uses the same start and stop as resolve_namespace, so what gets accepted is the marker that
  // resolution would find from this directory, possibly one in a parent.
  auto marker = find_project_marker(*cwd, desktop::home_dir());
  if (!marker) return std::unexpected("no usable .sorvel marker from " + cwd->string() + " upward");
  auto saved = save_trusted_markers(
      remember_trusted_marker(load_trusted_markers(), marker->path, marker->namespace_));
  if (!saved) return std::unexpected("cannot record the accepted marker: " + saved.error());
  print_stdout("Accepted " + marker->path.string() + " on this machine: sessions under it use namespace \"" +
               marker->namespace_ + "\".\n");
  return {};
}

}  // namespace sorvel::cli
