/*
 * Resolves user-given paths and decides whether an export would land inside the vault. The guard
 * runs both paths through the file system first and then compares them by whole components, so the
 * comparison itself needs no disk access.
 */
#include "app/vault/vault_paths.h"

#include <fstream>
#include <system_error>
#include <vector>

#include "app/xdg/xdg_dirs.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace fs = std::filesystem;

fs::path expand_tilde(std::string_view path) {
  if (path != "~" && !path.starts_with("~/")) return fs::path(std::string(path));
  auto home = desktop::home_dir();
  if (!home) return fs::path(std::string(path));
  if (path == "~") return *home;
  // Skips the slash as well as the tilde: joining `/docs` with its slash would replace the home
  // directory instead of extending it.
  return *home / std::string(path.substr(2));
}

void remember_last_vault(const fs::path& config_dir, const fs::path& root) {
  std::error_code ec;
  fs::create_directories(config_dir, ec);
  if (ec) return;
  std::ofstream out(config_dir / "last-vault.txt", std::ios::binary | std::ios::trunc);
  out << core::utf8_lossy(root.native());
}

fs::path normalize_path_lexically(const fs::path& path) {
  std::vector<fs::path> parts;
  fs::path root = path.root_path();
  for (const auto& c : path.relative_path()) {
    if (c == "." || c.empty()) continue;
    if (c == "..") {
      // With nothing left to remove, `..` is dropped: `/a/../../b` becomes `/b`.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(c);
  }
  fs::path out = root;
  for (const auto& p : parts) out /= p;
  return out;
}

bool lexically_inside(const fs::path& folder, const fs::path& target) {
  auto f = folder.begin(), fe = folder.end();
  auto t = target.begin(), te = target.end();
  for (; f != fe; ++f, ++t) {
    if (f->empty()) continue;  // a trailing separator
    // Whole components must match, so `/v` does not contain `/vault`. A target that ends first is
    // a parent of the folder, hence outside.
    if (t == te || *f != *t) return false;
  }
  return true;
}

namespace {

// The path without links; for a missing path, its nearest existing ancestor resolved and the
// missing components appended again; unchanged when nothing resolves.
fs::path resolve_existing(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return p;
  std::vector<fs::path> missing;
  fs::path cur = abs;
  for (;;) {
    fs::path c = fs::canonical(cur, ec);
    if (!ec) {
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) c /= *it;
      // The missing part never went through `canonical` and may hold `..` or an empty name from a
      // trailing separator.
      return normalize_path_lexically(c);
    }
    // The root is its own parent, so without this exit the climb would never end.
    if (!cur.has_relative_path()) return p;
    missing.push_back(cur.filename());
    cur = cur.parent_path();
  }
}

}  // namespace

bool resolves_inside(const fs::path& folder, const fs::path& target) {
  return lexically_inside(resolve_existing(folder), resolve_existing(target));
}

core::PageResult<void> ensure_export_outside_vault(const fs::path& root, const fs::path& target) {
  if (resolves_inside(root, target))
    return std::unexpected(core::PageError::crypto(
        "refusing to export secrets into the vault directory \xE2\x80\x94 the file would be "
        "committed and synced in cleartext. Choose a location outside the vault."));
  return {};
}

}  // namespace sorvel
