#include "app/vault/import_temp.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/util/random.h"

namespace sorvel {

namespace fs = std::filesystem;
using core::PageError;

namespace {

constexpr std::string_view kImportTempPrefix = "import-";

fs::path import_temp_base(const fs::path& root) { return root / ".zuzovidodod" / "tmp"; }

// The folder names of the live ImportTempDirs. A folder is made and entered under the same
// lock that the sweep holds, so the sweep never sees one that is made but not yet held.
struct HeldTempDirs {
  std::mutex mutex;
  std::set<std::string> names;
};
HeldTempDirs& held_temp_dirs() {
  static HeldTempDirs h;
  return h;
}

}  // namespace

core::PageResult<ImportTempDir> ImportTempDir::create(const fs::path& root) {
  const fs::path base = import_temp_base(root);
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) return std::unexpected(PageError::io(ec));
  fs::permissions(base, fs::perms::owner_all, ec);
  if (ec) return std::unexpected(PageError::io(ec));
  static constexpr std::string_view kChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 65536; ++attempt) {
    std::string name(kImportTempPrefix);
    while (name.size() < kImportTempPrefix.size() + 6) {
      std::uint8_t b = 0;
      if (!core::fill_random(std::span(&b, 1)))
        return std::unexpected(PageError::io("random source failed"));
      if (b < 248)
        name += kChars[b % kChars.size()];  // 248 = 4 * 62: no character drawn more often
    }
    fs::path p = base / name;
    std::lock_guard lock(held_temp_dirs().mutex);
    if (::mkdir(p.c_str(), 0700) == 0) {
      held_temp_dirs().names.insert(name);
      return ImportTempDir(std::move(p));
    }
    if (errno != EEXIST)
      return std::unexpected(PageError::io(std::error_code(errno, std::generic_category())));
  }
  return std::unexpected(PageError::io("too many temporary files exist"));
}

ImportTempDir::~ImportTempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  std::lock_guard lock(held_temp_dirs().mutex);
  held_temp_dirs().names.erase(path_.filename().string());
}

void remove_stale_import_temp_dirs(const fs::path& root) {
  const fs::path base = import_temp_base(root);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(base, ec))) return;
  std::lock_guard lock(held_temp_dirs().mutex);
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kImportTempPrefix) || held_temp_dirs().names.contains(name)) continue;
    // remove_all takes a link itself, never what it points to, at the top and below.
    std::error_code rm;
    fs::remove_all(it->path(), rm);
  }
}

}  // namespace sorvel
