#pragma once
// Memory pages found by title without a walk of every page: an index of every memory page's
// folder and title, kept by what the vault's page tree watch says changed since the last ask
// (each ask re-reads only those pages). find_memory_page answers from it as the walk would.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/pages/memory_pages.h"

namespace sorvel {

class PageTreeWatch;

// The titles of the namespace's pages, one per page, in no set order; empty without the
// namespace folder.
PageResult<std::vector<std::string>> memory_page_titles(const std::filesystem::path& root,
                                                        std::string_view ns);
// From now on find_memory_page and memory_page_titles for the watch's root answer from the
// index while the watch lives; the walk answers otherwise, and wherever the index cannot tell
// the walk's first match (a title held by two pages, a hidden folder the watch does not enter,
// "ai" or "ai/memory" a link).
void watch_memory_titles(const std::shared_ptr<PageTreeWatch>& watch);

}  // namespace sorvel
