#pragma once
// The vault's hooks over the vault search: openings open its index, the key lock closes it,
// page writes and removals keep it in step.

#include <memory>

namespace sorvel {

struct SearchState;
struct VaultHooks;

// `base` with open_index, close_index, index_page and unindex_page set over `state` (as they
// are in `base` when there is no state).
std::shared_ptr<const VaultHooks> search_vault_hooks(std::shared_ptr<SearchState> state,
                                                     std::shared_ptr<const VaultHooks> base);

}  // namespace sorvel
