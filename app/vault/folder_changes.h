#pragma once
// Renaming and deleting a folder together with what follows on the vault: the moved pages
// indexed again under their new paths, the trashed ones removed from the index, and the change
// recorded for the batched commit. The window's folder commands and the local API's folder
// routes both end their work here, each handing its own way of indexing. A failure to stamp a
// moved memory page is the change's failure, told once the rest is done.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "app/pages/folders.h"
#include "app/pages/memory_pages.h"
#include "app/pages/page_files.h"
#include "app/pages/page_write.h"
#include "core/util/clock.h"

namespace sorvel {

struct FolderChangeTail {
  std::function<void(const Page& page)> index;       // a page at its new place, opened
  std::function<void(std::string_view id)> unindex;  // a trashed page
  std::function<void(std::string_view message)> record;
  // The API client that asked for the change, when one did: every page the change leaves below
  // "ai/memory/" is stamped with it, unreviewed, as a page a client moves there alone is, so
  // that agents never read what a client planted as the owner's reviewed memory. The window's
  // own changes name none.
  std::optional<MemoryWriter> writer;
};

// The context's root, key (for sealing the pages written) and clock; its sink is not used.
// `judge` as rename_folder_pages takes it.
PageResult<void> rename_folder_with_tail(const PageWriteContext& context, std::string_view old_name,
                                         std::string_view new_name, const FolderChangeTail& tail,
                                         const FolderJudge& judge = {});
// `action` and `judge` as remove_folder_with_pages takes them.
PageResult<void> delete_folder_with_tail(const PageWriteContext& context, std::string_view name,
                                         std::string_view action, std::uint32_t retention_days,
                                         const FolderChangeTail& tail,
                                         const FolderJudge& judge = {});

}  // namespace sorvel
