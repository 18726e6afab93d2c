#pragma once
// Keeping the vault's index in step with its pages. Every write is one short pass with a writer
// of its own: queue the deletions and additions, commit once, reload the reader, drop the
// writer. A write that fails before its commit leaves the index as it was.

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "app/pages/page_files.h"
#include "app/search/search_doc.h"
#include "app/search/search_error.h"

namespace sorvel {

struct SearchEngine;
struct SearchState;
struct VaultHooks;

// Callers hold the SearchState lock around these three.
SearchResult<void> reindex_page(SearchEngine& engine, const SearchDoc& doc);
SearchResult<void> remove_page_from_index(SearchEngine& engine, std::string_view page_id);
SearchResult<void> rebuild_index_from_pages(SearchEngine& engine, const std::vector<SearchDoc>& docs);

// These take the lock themselves, do nothing while no index is open, and only log failures:
// the page write they follow has already succeeded.
void index_page_logged(const Page& page, SearchState& state);
void batch_index_pages(const std::vector<Page>& pages, SearchState& state);
void unindex_page_logged(SearchState& state, std::string_view page_id);

// The SearchDoc of every page of the vault that can be read, in listing order.
std::vector<SearchDoc> collect_search_docs(const std::filesystem::path& root);

// Opens the vault's index (".zuzovidodod/index") into the state. A damaged index is deleted and
// rebuilt from the pages; any other failure (a folder that cannot be reached, a permission) is
// returned and the folder left as it is.
SearchResult<void> open_search_index(const std::filesystem::path& root, SearchState& state);

// Closes the open index, if any (the key lock).
void close_search_index(SearchState& state);

// The vault hooks over a search state: openings open its index, the key lock closes it, page
// writes and removals keep it in step.
std::shared_ptr<const VaultHooks> search_vault_hooks(std::shared_ptr<SearchState> state,
                                                     std::shared_ptr<const VaultHooks> base);

}  // namespace sorvel
