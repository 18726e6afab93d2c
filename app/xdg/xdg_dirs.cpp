/*
 * Resolves the user's folders from the environment, without creating them or checking that they
 * exist. The config and data lookups share one helper with a fallback below the home folder, and
 * the log folder sits inside the data folder. When a home folder is needed and none is found,
 * nullopt passes up to the caller.
 */
#include "app/xdg/xdg_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace sorvel::desktop {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> xdg_dir(const char* var, const char* fallback_below_home) {
  const char* v = std::getenv(var);
  // An empty or relative value counts as unset.
  if (v != nullptr && v[0] == '/') return fs::path(v);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback_below_home;
}

}  // namespace

std::optional<fs::path> home_dir() {
  const char* h = std::getenv("HOME");
  if (h != nullptr && h[0] != '\0') return fs::path(h);
  struct passwd pw;
  struct passwd* out = nullptr;
  char buf[4096];
  // A user without an entry gives 0 with a null `out`, hence both checks.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &out) == 0 && out != nullptr && out->pw_dir != nullptr &&
      out->pw_dir[0] != '\0') {
    return fs::path(out->pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> app_config_dir(std::string_view identifier) {
  auto base = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!base) return std::nullopt;
  return *base / std::string(identifier);
}

std::optional<fs::path> app_data_dir(std::string_view identifier) {
  auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / std::string(identifier);
}

std::optional<fs::path> app_log_dir(std::string_view identifier) {
  auto base = app_data_dir(identifier);
  if (!base) return std::nullopt;
  return *base / "logs";
}

}  // namespace sorvel::desktop
