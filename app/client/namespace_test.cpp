/*
 * Runs the namespace functions against a temporary home directory, so that what they resolve
 * depends on the variables, marker files and accepted list that a test sets up itself. The text
 * rules for folder names and marker lines are checked on plain strings first. The later tests
 * build a Home, enter a folder with ScopedCwd and then call the functions, which take the
 * environment and the working directory from the process. That state is shared by the whole
 * process, so these tests must not run side by side in threads.
 */
#include "app/client/namespace.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/cli/cli_test_env.h"

namespace sorvel::cli {
namespace {
namespace fs = std::filesystem;
using testing::ScopedCwd;
using testing::ScopedEnv;
using testing::TempDir;

// Creates the parent folders first because ofstream does not, and replaces existing text, so a
// second write changes a marker. The temporary stream closes at the end of its statement, which
// puts the text on disk before the next call reads it.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Letters become lower case, runs of other characters collapse into one hyphen, and hyphens at the
// ends go: "api.server--next" gives "api-server-next", while "----" leaves nothing. The reserved
// "global" gains a suffix, and 70 letters are cut to 64. Literals are split after a hex escape
// because the following "b" would be read as another hex digit.
TEST(Namespace, FolderNameRule) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"My Project", "my-project"}, {"api.server--next", "api-server-next"}, {"__init__", "__init__"},
      {"Global", "global-project"}, {"\xc3\x9c" "bersicht", "bersicht"},    {"----", std::nullopt},
      {std::string(70, 'A'), std::string(70, 'a').substr(0, 64)},          {"a\xff" "b", "a-b"},
      {"  x  ", "x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(folder_name_namespace(in), out) << in;
}

TEST(Namespace, MarkerParsing) {
  EXPECT_EQ(parse_project_marker("# c\n\nother = 1\nnamespace = \"proj\"\nnamespace = x\n"), "proj");
  EXPECT_EQ(parse_project_marker("namespace='proj'\r\n"), "proj");
  EXPECT_EQ(parse_project_marker("  namespace =   proj  "), "proj");
  // The first `namespace` line decides, even when its value is bad; the good one below it is not a
  // fallback.
  EXPECT_EQ(parse_project_marker("namespace = bad value\nnamespace = good").error(),
            "invalid folder name: agent namespace must contain only alphanumeric, hyphens, and underscores");
  EXPECT_EQ(parse_project_marker("namespace = \"\"").error(),
            "invalid folder name: agent namespace must be 1-64 characters");
  EXPECT_EQ(parse_project_marker("namespace = global").error(), "`global` is reserved for the shared namespace");
  EXPECT_EQ(parse_project_marker("name = x\n").error(), "no `namespace = ...` line");
  // A `#` after the value does not start a comment: the value is "a # note", and its spaces and
  // `#` are refused.
  EXPECT_EQ(parse_project_marker("namespace = a # note").error(),
            "invalid folder name: agent namespace must contain only alphanumeric, hyphens, and underscores");
}

// Without XDG_CONFIG_HOME the accepted list lands in `.config` below this home. `env` is declared
// after `dir`, so it is destroyed first, while the folder still exists.
struct Home {
  TempDir dir;
  ScopedEnv env;
  Home() {
    env.set("HOME", (dir.path / "home").string());
    env.unset("XDG_CONFIG_HOME");
    env.unset("SORVEL_AGENT_NS");
    fs::create_directories(dir.path / "home");
  }
  fs::path home() const { return dir.path / "home"; }
};

TEST(Namespace, ResolutionOrderAndTrust) {
  Home h;
  fs::path project = h.home() / "work" / "My App";
  fs::create_directories(project / "sub");
  ScopedCwd cwd(project / "sub");

  // With no marker the innermost folder names the namespace: "sub", not "My App".
  auto fresh = resolve_namespace();
  EXPECT_EQ(fresh.namespace_, "sub");
  EXPECT_EQ(fresh.source, NamespaceSource::FolderName);

  write(project / ".sorvel", "namespace = \"pinned\"\n");
  // The marker one level up is found but not yet accepted, so it is merely reported and the folder
  // name still wins.
  auto ignored = resolve_namespace();
  EXPECT_EQ(ignored.source, NamespaceSource::FolderName);
  ASSERT_TRUE(ignored.ignored_marker);
  EXPECT_EQ(ignored.ignored_marker->path, project / ".sorvel");
  auto json = namespace_json(ignored);
  // Comparing dumped text also pins the order of the keys, which comparing parsed objects would
  // not.
  EXPECT_EQ(json->dump(), nlohmann::ordered_json::parse(
                              R"({"namespace":"sub","source":"folder-name","marker_path":null,"ignored_marker":{"path":")" +
                              (project / ".sorvel").string() +
                              R"(","namespace":"pinned","accept_with":"sorvel namespace trust"}})")
                              .dump());

  ASSERT_TRUE(run_namespace_trust());
  auto marker = resolve_namespace();
  EXPECT_EQ(marker.namespace_, "pinned");
  EXPECT_EQ(marker.source, NamespaceSource::Marker);
  EXPECT_EQ(marker.marker_path, project / ".sorvel");
  EXPECT_EQ(namespace_json(marker)->count("ignored_marker"), 0u);
  auto stored = nlohmann::json::parse(std::ifstream(h.home() / ".config/sorvel/trusted-markers.json"));
  EXPECT_EQ(stored["markers"].size(), 1u);
  EXPECT_EQ(fs::status(h.home() / ".config/sorvel/trusted-markers.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A changed marker is no longer accepted; trusting again replaces its entry.
  write(project / ".sorvel", "namespace = other\n");
  // Acceptance covers the namespace as well as the path, so an edited marker needs a new one.
  EXPECT_EQ(resolve_namespace().source, NamespaceSource::FolderName);
  ASSERT_TRUE(run_namespace_trust());
  EXPECT_EQ(resolve_namespace().namespace_, "other");
  EXPECT_EQ(load_trusted_markers().size(), 1u);

  h.env.set("SORVEL_AGENT_NS", "  envns ");
  EXPECT_EQ(resolve_namespace().namespace_, "envns");
  EXPECT_EQ(resolve_namespace().source, NamespaceSource::Environment);
  // A value of blanks counts as unset, and resolution falls through to the accepted marker.
  h.env.set("SORVEL_AGENT_NS", "   ");
  EXPECT_EQ(resolve_namespace().source, NamespaceSource::Marker);
}

TEST(Namespace, HomeRootAndBrokenFiles) {
  Home h;
  write(h.home() / ".sorvel", "namespace = fromhome\n");
  {
    // The search stops at the home directory, so the marker lying there is neither used nor
    // reported.
    ScopedCwd cwd(h.home());
    auto r = resolve_namespace();
    EXPECT_EQ(r.namespace_, "default");
    EXPECT_EQ(r.source, NamespaceSource::Default);
    EXPECT_FALSE(r.ignored_marker);
  }
  {
    ScopedCwd cwd("/");
    EXPECT_EQ(resolve_namespace().source, NamespaceSource::Default);
  }
  write(h.home() / ".config/sorvel/trusted-markers.json", "{not json");
  EXPECT_TRUE(load_trusted_markers().empty());
  // An entry without a namespace is dropped, not loaded half filled.
  write(h.home() / ".config/sorvel/trusted-markers.json", R"({"markers":[{"path":"/x"}]})");
  EXPECT_TRUE(load_trusted_markers().empty());
  fs::create_directories(h.home() / "p" / "global" / ".sorvel");  // a folder, skipped quietly
  ScopedCwd cwd(h.home() / "p" / "global");
  EXPECT_EQ(resolve_namespace().namespace_, "global-project");
  auto trust = run_namespace_trust();
  ASSERT_FALSE(trust);
  EXPECT_EQ(trust.error(), "no usable .sorvel marker from " + (h.home() / "p" / "global").string() + " upward");
}

TEST(Namespace, InitWritesAndAccepts) {
  Home h;
  fs::path project = h.home() / "My App";
  fs::create_directories(project);
  ScopedCwd cwd(project);
  // The reserved name is refused before anything is written.
  ASSERT_FALSE(run_namespace_init(std::string("global")));
  EXPECT_FALSE(fs::exists(project / ".sorvel"));
  ASSERT_TRUE(run_namespace_init(std::nullopt));
  std::ifstream in(project / ".sorvel");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text,
            "# Sorvel project settings. Committed with the project so every clone\n"
            "# resolves the same agent memory namespace (ai/memory/my-app/).\n"
            "namespace = \"my-app\"\n");
  // Init accepts the marker it wrote, so no separate trust step is needed.
  EXPECT_EQ(resolve_namespace().source, NamespaceSource::Marker);
  auto again = run_namespace_init(std::string("x"));
  EXPECT_EQ(again.error(), (project / ".sorvel").string() + " already exists; edit it by hand to change the namespace");
}

}  // namespace
}  // namespace sorvel::cli
