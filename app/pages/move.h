#pragma once
// What a page's move to another folder takes along (the move itself is a page write: see
// PageDraft::move_to): the attachments its body links, so relative links keep working.

#include <filesystem>
#include <string_view>

#include "app/pages/page_files.h"

namespace sorvel {

// Copies each "](_media/..." attachment of `body` from old_folder/_media to new_folder/_media.
PageResult<void> copy_referenced_media(const std::filesystem::path& root, std::string_view body,
                                       std::string_view old_folder, std::string_view new_folder);

}  // namespace sorvel
