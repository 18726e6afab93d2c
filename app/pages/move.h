#pragma once
// Moving a page to another folder: the page is rewritten under its file name in the target
// (a free "-2", "-3"... name when that name is taken), its `folder` updated, the old file
// removed, and the attachments its body links copied along so relative links keep working.

#include <filesystem>
#include <string_view>

#include "app/pages/page_files.h"

namespace sorvel {

// A move into the folder that already holds the file changes nothing and returns the page.
PageResult<Page> move_page_to_folder(const std::filesystem::path& root, std::string_view page_path,
                                     std::string_view target_folder,
                                     const core::Clock& clock = core::SystemClock::instance());

// The same move of a page file the caller has already resolved below the root (`page_path`
// names it in errors), for a source outside the folders that page paths reach: the legacy
// agent-memory folder ".agent".
PageResult<Page> move_page_file_to_folder(const std::filesystem::path& root,
                                          const std::filesystem::path& page_file,
                                          std::string_view page_path,
                                          std::string_view target_folder,
                                          const core::Clock& clock = core::SystemClock::instance());

// Copies each "](_media/..." attachment of `body` from old_folder/_media to new_folder/_media.
PageResult<void> copy_referenced_media(const std::filesystem::path& root, std::string_view body,
                                       std::string_view old_folder, std::string_view new_folder);

}  // namespace sorvel
