/*
 * Decides whether a vault path is off limits, either by its text alone or after links are
 * resolved; the second check reuses the first on one path component.
 */
#include "core/sync/device_local.h"

#include <system_error>

namespace sorvel::core {

bool is_device_local_path(std::string_view path) {
  for (std::string_view folder : kDeviceLocalFolders) {
    // The name must end the path or be followed by a slash: ".inbox/a" matches, ".inboxes" does
    // not.
    if (path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/'))
      return true;
  }
  return false;
}

bool resolves_into_protected_folder(const std::filesystem::path& root,
                                    const std::filesystem::path& target) {
  std::error_code ec;
  const std::filesystem::path real_root = std::filesystem::canonical(root, ec);
  // A path that cannot be resolved counts as protected.
  if (ec) return true;
  const std::filesystem::path real = std::filesystem::weakly_canonical(target, ec);
  if (ec) return true;
  const std::filesystem::path rel = real.lexically_relative(real_root);
  if (rel.empty() || *rel.begin() == "..") return true;
  if (rel == ".") return false;
  const std::string first = rel.begin()->string();
  return first == ".git" || is_device_local_path(first);
}

}  // namespace sorvel::core
