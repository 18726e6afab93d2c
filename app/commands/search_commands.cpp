#include "app/commands/search_commands.h"

#include <algorithm>

#include "app/state/blocking.h"
#include "app/commands/command_util.h"
#include "app/search/indexing.h"
#include "app/search/search_engine.h"
#include "app/search/search_state.h"
#include "app/vault/vault_state.h"

namespace sorvel {
namespace {

constexpr std::uint64_t kMaxLimit = 500;
constexpr std::string_view kMemoryPrefix = "ai/memory/";

}  // namespace

SearchResult<std::vector<SearchHit>> search_pages(SearchState& state, std::string_view query,
                                                  const SearchScope& scope, bool include_ai_memory,
                                                  std::uint64_t limit) {
  const std::size_t effective = static_cast<std::size_t>(std::clamp<std::uint64_t>(limit, 1, kMaxLimit));
  std::vector<SearchHit> hits;
  auto searched = use_search_engine(state, [&](const SearchEngine& engine) -> SearchResult<void> {
    auto found = run_search(engine, query, scope, include_ai_memory ? effective : effective * 2);
    if (!found) return std::unexpected(found.error());
    hits = std::move(*found);
    return {};
  });
  if (!searched) return std::unexpected(searched.error());
  if (!include_ai_memory) {
    std::erase_if(hits, [](const SearchHit& h) { return h.path.starts_with(kMemoryPrefix); });
    if (hits.size() > effective) hits.resize(effective);
  }
  return hits;
}

namespace commands {
namespace {

using nlohmann::json;

std::expected<SearchScope, std::string> scope_of(const Args& a) {
  auto v = a.enumeration("scope", {"all", "folder", "secrets_only"});
  if (!v) return std::unexpected(v.error());
  if (v->name == "folder") {
    if (!v->content.is_string()) return std::unexpected(a.wrap("scope", invalid_type(v->content, "a string")));
    return SearchScope::in_folder(v->content.get<std::string>());
  }
  if (!v->content.is_null()) return std::unexpected(a.wrap("scope", invalid_type(v->content, "unit")));
  return v->name == "all" ? SearchScope::all() : SearchScope::secrets_only();
}

}  // namespace

bool register_search_commands(CommandTable& t) {
  bool ok = true;
  ok &= t.add_sync("search_pages", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(query, a.text("query"));
    SORVEL_TRY_ARG(scope, scope_of(a));
    SORVEL_TRY_ARG(include, a.boolean("includeAiMemory"));
    SORVEL_TRY_ARG(limit, a.u64("limit"));
    SORVEL_TRY_ARG(state, a.state<SearchState>("state"));
    auto hits = search_pages(**state, *query, *scope, *include, *limit);
    if (!hits) return fail_text(hits.error().message());
    return raw_json(hits_json(*hits));
  });
  ok &= t.add_async("rebuild_search_index", [](const Args& a) -> boost::asio::awaitable<CommandResult> {
    auto vault = a.state<VaultState>("vaultState");
    if (!vault) co_return fail_text(std::move(vault.error()));
    auto search = a.state<SearchState>("searchState");
    if (!search) co_return fail_text(std::move(search.error()));
    auto root = (*vault)->vault_path();
    if (!root) co_return fail_text(SearchError::vault_not_open().message());
    auto work = [root = *root] { return collect_indexed_pages(root); };
    auto pages = co_await run_blocking(std::move(work));
    if (!pages)
      co_return fail_text(SearchError::index("task join error: " + pages.error()).message());
    auto written = replace_index_content(**search, *pages);
    if (!written) co_return fail_text(written.error().message());
    co_return json(*written);
  });
  return ok;
}

}  // namespace commands
}  // namespace sorvel
