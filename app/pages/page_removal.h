#pragma once
// Removing a page file for good (not to the trash) because of what it holds: an expired memory,
// a source page whose text was copied elsewhere. The page is judged again on a read made under
// its lock and the working-tree lock, the locks of every writer, and the file is removed only
// while it is still that read, so that a page saved after the caller's first look is kept.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/pages/page_files.h"

namespace sorvel {

// The page as read under the locks: split, and the file's bytes as they are.
struct PageFileRead {
  Page page;
  std::string text;
};

// True removes the page.
using PageRemovalJudge = std::function<bool(const PageFileRead& read)>;

// Whether the file was removed. A page the page rules refuse, a file that is not a regular one
// or cannot be read, one the judge keeps and one whose size, modification time or inode changed
// after the read all stay; so does one whose removal fails.
bool remove_page_file_if(const std::filesystem::path& root, std::string_view path,
                         const PageRemovalJudge& judge);

}  // namespace sorvel
