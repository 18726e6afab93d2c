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

// The moved pages that now lie in the memory folder stamped with the tail's writer, in place;
// the first failure, after the others are stamped.
PageResult<void> stamp_moved_memory(const fs::path& root, std::vector<Page>& moved,
                                    const FolderChangeTail& tail) {
  if (!tail.writer) return {};
  PageResult<void> first;
  for (Page& page : moved) {
    if (!in_memory_folder(page.path)) continue;
    auto stamped = edit_page_file(root, page.path, [&](PageMeta& meta, std::string&) {
      stamp_memory_writer(meta, tail.writer);
    });
    if (stamped) {
      page = std::move(*stamped);
    } else if (first) {
      first = std::unexpected(stamped.error());
    }
  }
  return first;
}

}  // namespace

PageResult<void> rename_folder_with_tail(const fs::path& root, std::string_view old_name,
                                         std::string_view new_name, const FolderChangeTail& tail) {
  auto r = rename_folder_pages(root, old_name, new_name);
  if (!r) return r;
  // Nothing stood at the new name before: every page below it was moved there.
  std::vector<Page> moved = pages_below_folder(root, new_name);
  auto stamped = stamp_moved_memory(root, moved, tail);
  // The pages keep their ids: indexing them again replaces the documents of their old paths.
  if (tail.index)
    for (const Page& page : moved) tail.index(page);
  if (tail.record)
    tail.record(std::string("Renamed folder: ") + std::string(old_name) + " \xE2\x86\x92 " +
                std::string(new_name));
  return stamped;
}

PageResult<void> delete_folder_with_tail(const fs::path& root, std::string_view name,
                                         std::string_view action, std::uint32_t retention_days,
                                         const core::Clock& clock, const FolderChangeTail& tail) {
  auto removed = remove_folder_with_pages(root, name, action, retention_days, clock);
  if (!removed) return std::unexpected(removed.error());
  if (tail.unindex)
    for (const std::string& id : removed->trashed_ids) tail.unindex(id);
  auto stamped = stamp_moved_memory(root, removed->moved, tail);
  // A moved page keeps its id: indexing it again replaces the document of its old path.
  if (tail.index)
    for (const Page& page : removed->moved) tail.index(page);
  if (tail.record) tail.record("Deleted folder: " + std::string(name));
  return stamped;
}

}  // namespace sorvel
