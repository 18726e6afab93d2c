#include "app/vault/folder_changes.h"

#include "app/pages/folders.h"
#include "app/pages/listing.h"
#include "app/pages/safe_path.h"
#include "core/pages/text.h"

namespace sorvel {
namespace fs = std::filesystem;

PageResult<void> rename_folder_with_tail(const PageWriteContext& ctx, std::string_view old_name,
                                         std::string_view new_name, const FolderChangeTail& tail,
                                         const FolderJudge& judge) {
  auto renamed = rename_folder_pages(ctx, old_name, new_name, tail.writer, judge);
  if (!renamed) return std::unexpected(renamed.error());
  // The pages keep their ids: indexing them again replaces the documents of their old paths.
  if (tail.index)
    for (const Page& page : renamed->pages) tail.index(page);
  if (tail.record)
    tail.record(std::string("Renamed folder: ") + std::string(old_name) + " \xE2\x86\x92 " +
                std::string(new_name));
  if (renamed->failure) return std::unexpected(*renamed->failure);
  return {};
}

PageResult<void> delete_folder_with_tail(const PageWriteContext& ctx, std::string_view name,
                                         std::string_view action, std::uint32_t retention_days,
                                         const FolderChangeTail& tail, const FolderJudge& judge) {
  auto removed = remove_folder_with_pages(ctx, name, action, retention_days, tail.writer, judge);
  if (!removed) return std::unexpected(removed.error());
  if (tail.unindex)
    for (const std::string& id : removed->trashed_ids) tail.unindex(id);
  // A moved page keeps its id: indexing it again replaces the document of its old path.
  if (tail.index)
    for (const Page& page : removed->moved) tail.index(page);
  if (tail.record) tail.record("Deleted folder: " + std::string(name));
  return {};
}

}  // namespace sorvel
