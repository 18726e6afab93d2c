#pragma once
// The vault's hooks over the vault search: openings open its index and start following the
// pages, the key lock closes it, page writes and removals keep it in step.

#include <memory>

#include "app/search/index_follow.h"

namespace sorvel {

struct SearchState;
struct VaultHooks;

// `base` with open_index, close_index, index_page and unindex_page set over `state` (as they
// are in `base` when there is no state). An opening also starts the follower of the pages
// (index_follow.h), which asks `watch` for the vault's tree watch.
std::shared_ptr<const VaultHooks> search_vault_hooks(std::shared_ptr<SearchState> state,
                                                     std::shared_ptr<const VaultHooks> base,
                                                     TreeWatchSource watch = {});

}  // namespace sorvel
