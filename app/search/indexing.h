#pragma once
// Keeping the vault's index in step with its pages. Every write is one short pass with a writer
// of its own: queue the deletions and additions, commit once, reload the reader, drop the
// writer. A write that fails before its commit leaves the index as it was.
//
// The index is a cache of the pages. A write or search that finds its files damaged (a
// checksum, a short file, a missing segment) rebuilds it from the pages, as the opening does,
// and is tried once more; a failure of another kind (no space, a permission, another writer)
// rebuilds nothing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/pages/page_files.h"
#include "app/search/index_stamps.h"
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

// A page change handed to the grouped re-index pass: a page's new document (its old one, and
// any other of the same file, is replaced) or its removal. Passes queued while another runs are
// taken together by the next one, as one single-page pass would run each of them: one writer,
// every deletion and addition in the order they were queued, one commit, one reload, under the
// SearchState lock. wait() returns once the pass that took this change has committed and
// reloaded the reader, so the change is searchable, with that pass's error when it failed
// (every change of a failed pass gets it; the index keeps what it had, and the pages of the
// pass are read again by the next pass of the follower, index_follow.h). VaultNotOpen while no
// index is open, Lock when the lock is poisoned; what the pass threw is thrown again to each of
// its callers. The caller must not hold the SearchState lock. An unwaited change is waited for
// when it is dropped.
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
// The follower's changes: the document of a page file read at `read_at` from `file` (its path
// on disk), taken by the pass only while the file still has that stamp, so a read older than
// the program's own write never replaces it; and the removal of every document of a file that
// is gone (or was found at `unreadable_at` holding no page), taken only while that still holds.
QueuedIndexChange queue_read_page(SearchState& state, SearchDoc doc, PageStamp read_at,
                                  std::string file);
QueuedIndexChange queue_gone_file(SearchState& state, std::string path,
                                  std::optional<PageStamp> unreadable_at = std::nullopt);
// Queue and wait.
SearchResult<void> reindex_page_grouped(SearchState& state, SearchDoc doc);
SearchResult<void> unindex_page_grouped(SearchState& state, std::string_view page_id);
// How many grouped passes have run in this state.
std::uint64_t grouped_passes_run(SearchState& state);

// These take the lock themselves (through the grouped pass), do nothing while no index is
// open, and only log failures: the page write they follow has already succeeded.
void index_page_logged(const Page& page, SearchState& state);
void batch_index_pages(const std::vector<Page>& pages, SearchState& state);
void unindex_page_logged(SearchState& state, std::string_view page_id);

// The search documents of every page of the vault that can be read, in listing order, with
// the stamps their files had before they were read (files[i] is the file of docs[i]).
struct CollectedPages {
  std::vector<SearchDoc> docs;
  std::vector<IndexedFile> files;
};
CollectedPages collect_indexed_pages(const std::filesystem::path& root, std::stop_token stop = {});
std::vector<SearchDoc> collect_search_docs(const std::filesystem::path& root);

// Opens the vault's index (".zuzovidodod/index") into the state, in place of the one open.
// A damaged index is deleted and rebuilt from the pages, and a missing one is rebuilt from them
// when the vault has pages. Any other failure (a folder that cannot be reached, a permission)
// is returned and the folder left as it is. Following the pages changed since is the
// follower's (index_follow.h): this only opens.
SearchResult<void> open_search_index(const std::filesystem::path& root, SearchState& state);

// Replaces the whole index with `pages`, under the lock, as the rebuild command does; a damaged
// index is rebuilt from the pages first and the replacement tried once more. Answers how many
// documents it wrote.
SearchResult<std::size_t> replace_index_content(SearchState& state, const CollectedPages& pages);

// Deletes the open index's folder and builds it afresh from the vault's pages in its place, as
// the opening does with a damaged one; `generation` is the state's generation when the caller
// found it damaged, and `why` what it found. The rebuild runs outside the lock, one at a time:
// a caller that comes while one runs waits for it, and one whose index was replaced since
// returns at once; either way it then tries its call once more. The caller must not hold the
// lock.
SearchResult<void> rebuild_damaged_index(SearchState& state, std::uint64_t generation,
                                         const SearchError& why);

// Runs `use` on the open index under the lock. When it fails on damaged index files, or they
// were found damaged since (index_found_damaged: a reload that failed, a file another program
// changed), the index is rebuilt (rebuild_damaged_index) and `use` runs once more. VaultNotOpen
// while no index is open, Lock when the lock is poisoned.
SearchResult<void> use_search_engine(
    SearchState& state, const std::function<SearchResult<void>(const SearchEngine&)>& use);

// Closes the open index, if any (the key lock), after its follower ended and saved what it knows
// and a rebuild under way ended; it returns once every thread of the index has ended.
void close_search_index(SearchState& state);

// open_search_index with a failure logged: the vault opens without its search.
void open_search_index_logged(const std::filesystem::path& root, SearchState& state);

}  // namespace sorvel
