#pragma once
// Renaming and deleting a folder together with what follows on the vault: the moved pages
// indexed again under their new paths, the trashed ones removed from the index, and the change
// recorded for the batched commit. The window's folder commands and the local API's folder
// routes both end their work here, each handing its own way of indexing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "app/pages/page_files.h"
#include "core/util/clock.h"

namespace sorvel {

struct FolderChangeTail {
  std::function<void(const Page& stored)> index;     // a page at its new place, as stored
  std::function<void(std::string_view id)> unindex;  // a trashed page
  std::function<void(std::string_view message)> record;
};

PageResult<void> rename_folder_with_tail(const std::filesystem::path& root,
                                         std::string_view old_name, std::string_view new_name,
                                         const FolderChangeTail& tail);
// `action` as remove_folder_with_pages takes it.
PageResult<void> delete_folder_with_tail(const std::filesystem::path& root, std::string_view name,
                                         std::string_view action, std::uint32_t retention_days,
                                         const core::Clock& clock, const FolderChangeTail& tail);

}  // namespace sorvel
