/*
 * Extends a set of vault hooks so that openings, locks and page changes also reach the search
 * state. The lambdas share ownership of that state, so it lives at least as long as the hooks that
 * use it.
 */
#include "app/vault/search_hooks.h"

#include <filesystem>
#include <string_view>

#include "app/search/indexing.h"
#include "app/vault/vault_lock.h"

namespace sorvel {

std::shared_ptr<const VaultHooks> search_vault_hooks(std::shared_ptr<SearchState> state,
                                                     std::shared_ptr<const VaultHooks> base,
                                                     TreeWatchSource watch) {
  // Works on a copy, so the shared base stays unchanged and its other hooks carry over; a null
  // base starts from empty hooks.
  auto hooks = std::make_shared<VaultHooks>(base ? *base : VaultHooks{});
  if (!state) return hooks;
  hooks->open_index = [state, watch](const std::filesystem::path& root) {
    open_search_index_logged(root, *state);
    // In the background: the unlock does not wait for the look over the pages.
    follow_vault_pages(*state, watch);
  };
  hooks->close_index = [state] { close_search_index(*state); };
  hooks->index_page = [state](const Page& page) { index_page_logged(page, *state); };
  hooks->unindex_page = [state](std::string_view id) { unindex_page_logged(*state, id); };
  return hooks;
}

}  // namespace sorvel
