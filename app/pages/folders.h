#pragma once
// The vault's folders: creating, renaming (pages below get their new `folder`), deleting with
// the pages in them (to the trash, or moved into another folder with their attachments) and
// listing. Names are trimmed and checked with validate_folder_path; "general" is the default
// folder and cannot be renamed or deleted.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/pages/memory_pages.h"
#include "app/pages/page_files.h"
#include "app/pages/page_write.h"
#include "core/pages/page_error.h"

namespace sorvel {

// Judges, under the working-tree lock and before anything is changed, the folder (its trimmed
// name) that a rename or a removal is about to restructure; false refuses the change with
// nothing changed, the judge keeping its reason.
using FolderJudge = std::function<bool(const std::string& folder)>;

// The created folder's trimmed name.
PageResult<std::string> create_folder_dir(const std::filesystem::path& root, std::string_view name);
struct RenamedFolder {
  std::vector<Page> pages;  // every page written below the new name, opened
  // A memory page that could not be stamped: the rename stands, and this is its failure.
  std::optional<PageError> failure;
};
// The folder renamed, then every page below it written with its new `folder` (its unsealed
// blocks sealed while the context holds the key; `updated_at` kept), each page below
// "ai/memory/" stamped with `writer` when one is named (and then `updated_at` too).
PageResult<RenamedFolder> rename_folder_pages(const PageWriteContext& context,
                                              std::string_view old_name, std::string_view new_name,
                                              const std::optional<MemoryWriter>& writer = {},
                                              const FolderJudge& judge = {});

struct RemovedFolder {
  std::vector<std::string> trashed_ids;  // "delete_pages": the trashed pages' ids
  std::vector<std::string> moved_from;   // "move_pages:": each moved page's former path
  std::vector<Page> moved;               // and the page at its new place, opened
};
// `action` is "delete_pages" or "move_pages:" with a target folder, which must not be the
// folder itself or lie inside it. Moved pages keep their attachments and never replace a page
// already in the target (they take a free name).
// Moved pages are written through the one page write (see rename_folder_pages for `writer`).
PageResult<RemovedFolder> remove_folder_with_pages(const PageWriteContext& context,
                                                   std::string_view name, std::string_view action,
                                                   std::uint32_t trash_retention_days,
                                                   const std::optional<MemoryWriter>& writer = {},
                                                   const FolderJudge& judge = {});

// Every folder below the root ("/"-joined), hidden and "_media" folders left out, sorted by
// their lower-cased names.
PageResult<std::vector<std::string>> collect_folders(const std::filesystem::path& root);

}  // namespace sorvel
