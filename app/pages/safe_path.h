#pragma once
// The path rules that keep every vault-relative path from a command, a request, an agent, an
// import or the inbox inside the vault.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/pages/page_error.h"
#include "core/util/file.h"

namespace sorvel {

// Joins a vault-relative path below the root; refuses ".." pieces (at "/" or "\"), absolute
// paths and anything that leads outside the vault through a symbolic link (NotFound with the
// path). Paths below folders that do not exist yet are accepted. Returns the plain join.
// A path holding a control character (U+0000 to U+001F, U+007F) is refused with the folder
// rule's InvalidFolderName "invalid segment in path: {}": the system's calls would end the
// name at a NUL and work on another file.
core::PageResult<std::filesystem::path> safe_join(const std::filesystem::path& root,
                                                  std::string_view path);

// safe_join for the places where pages, folders and attachments live: also refused (NotFound
// with the path) when the path resolves, through links, into the repository folder or a
// device-local folder (core::resolves_into_protected_folder). Every page, folder and
// attachment path goes through it.
core::PageResult<std::filesystem::path> safe_join_pages(const std::filesystem::path& root,
                                                        std::string_view path);

// safe_join_pages for page files: no component may begin with "." and the last one must have
// the extension "md" in any letter case; otherwise NotFound with the path.
core::PageResult<std::filesystem::path> resolve_page_path(const std::filesystem::path& root,
                                                          std::string_view path);

// The page file at `path` opened for reading, when resolve_page_path would take the path and no
// link lies on the way: every name but the last an ordinary folder, the last not a link. Such a
// file is inside the vault and outside its protected folders by how it was opened, without a
// path resolved again. An invalid descriptor otherwise (a link on the way, a name that is not
// there, a path the rules refuse): the caller then takes resolve_page_path and its errors.
core::UniqueFd open_page_without_links(const std::filesystem::path& root, std::string_view path);

// A folder path from a user or client: InvalidFolderName with "path cannot be empty",
// "invalid folder path: {}" or "invalid segment in path: {}". Segments that begin with ".",
// the attachment folder name "_media" (the page walks skip both, so a page there would never
// be listed) and segments holding a control character are refused.
core::PageResult<void> validate_folder_path(std::string_view folder);

// Ordinary name components only ("." and ".." dropped, not resolved), joined with "/";
// invalid UTF-8 becomes U+FFFD.
std::string path_to_slash_string(const std::filesystem::path& rel);

}  // namespace sorvel
