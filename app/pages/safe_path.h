#pragma once
// The path rules that keep every vault-relative path from a command, a request, an agent, an
// import or the inbox inside the vault.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/pages/page_error.h"

namespace sorvel {

// Joins a vault-relative path below the root; refuses ".." pieces (at "/" or "\"), absolute
// paths and anything that leads outside the vault through a symbolic link (NotFound with the
// path). Paths below folders that do not exist yet are accepted. Returns the plain join.
core::PageResult<std::filesystem::path> safe_join(const std::filesystem::path& root,
                                                  std::string_view path);

// safe_join for page files: no component may begin with "." and the last one must have the
// extension "md" in any letter case; otherwise NotFound with the path.
core::PageResult<std::filesystem::path> resolve_page_path(const std::filesystem::path& root,
                                                          std::string_view path);

// A folder path from a user or client: InvalidFolderName with "path cannot be empty",
// "invalid folder path: {}" or "invalid segment in path: {}".
core::PageResult<void> validate_folder_path(std::string_view folder);

// Ordinary name components only ("." and ".." dropped, not resolved), joined with "/";
// invalid UTF-8 becomes U+FFFD.
std::string path_to_slash_string(const std::filesystem::path& rel);

}  // namespace sorvel
