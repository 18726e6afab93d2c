#pragma once
// The interface's search box (`search_pages`) and the rebuild of the vault's index from its
// page files (`rebuild_search_index`).

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/commands/dispatch.h"
#include "app/search/run_search.h"
#include "app/search/search_doc.h"

namespace sorvel {

struct SearchState;

// The limit is clamped to 1..500; agent-memory pages ("ai/memory/...") are left out unless
// asked for, taken from among twice the limit of best documents.
SearchResult<std::vector<SearchHit>> search_pages(SearchState& state, std::string_view query,
                                                  const SearchScope& scope, bool include_ai_memory,
                                                  std::uint64_t limit);

namespace commands {
bool register_search_commands(CommandTable& table);
}

}  // namespace sorvel
