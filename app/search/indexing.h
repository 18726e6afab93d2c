#pragma once
// Keeping the vault's index in step with its pages. Every write is one short pass with a writer
// of its own: queue the deletions and additions, commit once, reload the reader, drop the
// writer. A write that fails before its commit leaves the index as it was.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "app/pages/page_files.h"
#include "app/search/search_doc.h"
#include "app/search/search_error.h"

namespace sorvel {

struct SearchEngine;
struct QueuedChange;
struct SearchState;

// Callers hold the SearchState lock around these three.
SearchResult<void> reindex_page(SearchEngine& engine, const SearchDoc& doc);
SearchResult<void> remove_page_from_index(SearchEngine& engine, std::string_view page_id);
SearchResult<void> rebuild_index_from_pages(SearchEngine& engine, const std::vector<SearchDoc>& docs);

// A page change handed to the grouped re-index pass: a page's new document (its old one is
// replaced) or its removal. Passes queued while another runs are taken together by the next one,
// as one single-page pass would run each of them: one writer, every deletion and addition in the
// order they were queued, one commit, one reload, under the SearchState lock. wait() returns once
// the pass that took this change has committed and reloaded the reader, so the change is
// searchable, with that pass's error when it failed (every change of a failed pass gets it; the
// index keeps what it had). VaultNotOpen while no index is open, Lock when the lock is poisoned;
// what the pass threw is thrown again to each of its callers. The caller must not hold the
// SearchState lock. An unwaited change is waited for when it is dropped.
class QueuedIndexChange {
 public:
  QueuedIndexChange(SearchState& state, std::shared_ptr<QueuedChange> change);
  QueuedIndexChange(QueuedIndexChange&& other) noexcept;
  QueuedIndexChange& operator=(QueuedIndexChange&&) = delete;
  ~QueuedIndexChange();
  SearchResult<void> wait();

 private:
  SearchState* state_;
  std::shared_ptr<QueuedChange> change_;  // null once waited for
};

// Queued in call order: a caller that queues while it still holds what orders its page writes
// (the namespace lock of the memory routes) gets the index in the order of those writes.
QueuedIndexChange queue_reindex(SearchState& state, SearchDoc doc);
QueuedIndexChange queue_unindex(SearchState& state, std::string_view page_id);
// Queue and wait.
SearchResult<void> reindex_page_grouped(SearchState& state, SearchDoc doc);
SearchResult<void> unindex_page_grouped(SearchState& state, std::string_view page_id);
// How many grouped passes have run in this state.
std::uint64_t grouped_passes_run(SearchState& state);

// These take the lock themselves (through the grouped pass for one page), do nothing while no
// index is open, and only log failures: the page write they follow has already succeeded.
void index_page_logged(const Page& page, SearchState& state);
void batch_index_pages(const std::vector<Page>& pages, SearchState& state);
void unindex_page_logged(SearchState& state, std::string_view page_id);

// The SearchDoc of every page of the vault that can be read, in listing order.
std::vector<SearchDoc> collect_search_docs(const std::filesystem::path& root);

// Opens the vault's index (".zuzovidodod/index") into the state. The index is a cache of the
// pages: a damaged one is deleted and rebuilt from them, and a missing one is rebuilt from them
// when the vault has pages. Any other failure (a folder that cannot be reached, a permission) is
// returned and the folder left as it is.
SearchResult<void> open_search_index(const std::filesystem::path& root, SearchState& state);

// For a write that failed, under the search lock and with its writer dropped: when the open
// index's files went away under it (its folder removed while the vault is open), no writer can
// lock or commit there again, so the index is opened afresh from the vault's pages in its place
// and the answer is true. False when its files are still there: the failure had another cause.
// The index writers of this file call it themselves.
SearchResult<bool> replace_lost_index(SearchState& state);

// Closes the open index, if any (the key lock).
void close_search_index(SearchState& state);

// open_search_index with a failure logged: the vault opens without its search.
void open_search_index_logged(const std::filesystem::path& root, SearchState& state);

}  // namespace sorvel
