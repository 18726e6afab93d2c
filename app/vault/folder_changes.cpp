#include "app/vault/folder_changes.h"

#include <string>
#include <vector>

#include "app/pages/folders.h"
#include "app/pages/listing.h"
#include "app/pages/safe_path.h"
#include "core/pages/text.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

// The pages now below `folder`, as stored.
std::vector<Page> pages_below_folder(const fs::path& root, std::string_view folder) {
  std::vector<Page> pages;
  auto dir = safe_join(root, core::trim_unicode(folder));
  if (!dir) return pages;
  walk_pages(root, *dir, PageWalkSkip::HiddenAndMedia, [&](std::string rel, SplitPage page) {
    pages.push_back(Page{std::move(page.meta), std::move(page.body), std::move(rel)});
  });
  return pages;
}

}  // namespace

PageResult<void> rename_folder_with_tail(const fs::path& root, std::string_view old_name,
                                         std::string_view new_name, const FolderChangeTail& tail) {
  auto r = rename_folder_pages(root, old_name, new_name);
  if (!r) return r;
  // The pages keep their ids: indexing them again replaces the documents of their old paths.
  if (tail.index)
    for (const Page& page : pages_below_folder(root, new_name)) tail.index(page);
  if (tail.record)
    tail.record(std::string("Renamed folder: ") + std::string(old_name) + " \xE2\x86\x92 " +
                std::string(new_name));
  return r;
}

PageResult<void> delete_folder_with_tail(const fs::path& root, std::string_view name,
                                         std::string_view action, std::uint32_t retention_days,
                                         const core::Clock& clock, const FolderChangeTail& tail) {
  auto removed = remove_folder_with_pages(root, name, action, retention_days, clock);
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
