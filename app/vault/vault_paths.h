#pragma once
// Paths the user gives for a vault and for files that must stay outside it.

#include <filesystem>
#include <string_view>

#include "core/pages/page_error.h"

namespace sorvel {

// "~" and "~/rest" become the home directory (and the rest); anything else, or anything when
// the home directory is unknown, stays as it is.
std::filesystem::path expand_tilde(std::string_view path);

// Writes the root into `last-vault.txt` of the configuration directory (created when missing);
// failures are ignored.
void remember_last_vault(const std::filesystem::path& config_dir, const std::filesystem::path& root);

// Drops "." and lets ".." remove the component before it, without looking at the file system.
std::filesystem::path normalize_path_lexically(const std::filesystem::path& path);

// Whether `target` lies inside `folder` (or is it), component by component, once both are
// resolved: links are followed, and a target that does not exist yet is judged by its nearest
// existing ancestor with the missing rest appended.
bool resolves_inside(const std::filesystem::path& folder, const std::filesystem::path& target);
// Component-wise prefix test on the paths as given.
bool lexically_inside(const std::filesystem::path& folder, const std::filesystem::path& target);

// Refuses an export target inside the vault (crypto error with the refusal text).
core::PageResult<void> ensure_export_outside_vault(const std::filesystem::path& vault_root,
                                                   const std::filesystem::path& target);

}  // namespace sorvel
