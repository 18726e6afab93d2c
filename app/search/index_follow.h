#pragma once
// Keeping the open index in step with page files that other programs change: an editor's save,
// a move or a removal in a file manager, git checking out other versions. The follower is a
// thread of the SearchState. Its first pass reconciles the index with the whole tree; later
// passes, about once a second, look at what the vault's tree watch names as changed, at the
// pages whose index write failed and at the files whose changes no watch sees (links, files of
// several names). A file whose stamp is not the one the index holds (index_stamps.h) is read
// and indexed again; an indexed file that is gone leaves the index. When the watch cannot vouch
// for what changed, the pass looks at the whole tree, at most every ten seconds.
//
// The follower reads without the search lock and hands its changes to the grouped pass
// (indexing.h), which takes a read only while its file still has the stamp it was read at.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>

#include "app/search/search_error.h"

namespace sorvel {

class PageTreeWatch;
struct SearchState;

// Where the follower gets the vault's tree watch (its own cursor is the follower's); may
// answer null, and then every pass that is asked for looks at the whole tree.
using TreeWatchSource = std::function<std::shared_ptr<PageTreeWatch>()>;

struct IndexFollowOptions {
  std::chrono::milliseconds every{1000};  // between passes
  // Called after a page file was read and before its change is handed over (tests).
  std::function<void(std::string_view path)> after_read;
};

// Starts the follower of the state's open index, in place of one running, and returns: its
// first pass runs in the background.
void follow_vault_pages(SearchState& state, TreeWatchSource watch, IndexFollowOptions options = {});
// Ends the follower, if one runs, once it saved the stamps table.
void stop_following(SearchState& state);
// The next pass looks at the whole tree (after a rebuild: pages written while it read them).
void ask_whole_pass(SearchState& state);
// Wakes the follower and waits until a pass that began after the call has ended: true, or
// false at the timeout or when no follower runs.
bool wait_index_idle(SearchState& state, std::chrono::milliseconds timeout);

struct ReconcileCounts {
  std::size_t looked_at = 0;  // page files stamped
  std::size_t read = 0;       // and read, their stamps not the index's
  std::size_t removed = 0;    // indexed files gone
};
// One reconcile of the state's open index with the whole tree, in the caller's thread, as the
// follower's first pass does (its benchmark).
SearchResult<ReconcileCounts> reconcile_index(SearchState& state, std::stop_token stop = {});

}  // namespace sorvel
