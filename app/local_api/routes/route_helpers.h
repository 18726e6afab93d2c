#pragma once
// The steps most route handlers share to reach the vault: naming a page by path or id, opening
// its secrets, re-indexing a changed page, and reading an agent-memory page.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/local_api/routes/api_error.h"
#include "app/pages/page_files.h"
#include "app/pages/secret.h"
#include "app/search/indexing.h"
#include "app/token/token.h"

namespace sorvel {

class LocalApiServices;
class PageListCache;

// A page path a request names that holds a control character (a NUL, say) names no page:
// "page not found" with the path, as any other path that resolves to none (the page store
// would call it a bad folder name). None for every other path.
std::optional<core::PageError> unnamable_page(std::string_view path);

// A value holding "/" or "." is a vault-relative path, returned unchanged (the page store's
// safe join checks it later). Otherwise it is a page id: the first page of the page list with
// that id, found through the vault's page-list cache, whose path must still resolve inside the
// vault. 404 NOT_FOUND "Page not found: {}" when none; for a value holding a control
// character, 404 NOT_FOUND with unnamable_page's text.
std::expected<std::string, ApiError> resolve_page_ref(PageListCache& cache,
                                                      const std::filesystem::path& vault_root,
                                                      std::string_view path_or_id);
// The same through the served vault's page-list cache.
std::expected<std::string, ApiError> resolve_page_ref(LocalApiServices& services,
                                                      const std::filesystem::path& vault_root,
                                                      std::string_view path_or_id);

inline constexpr std::string_view kEncryptedPageRedaction =
    "[REDACTED \u2014 full-body encrypted page]";

// What a Notes client is shown of a page's content, by every route that shows it: each secret
// block's body as "[REDACTED]" (one inside a code fence too: the hiding rules hide more than
// sealing seals, and a block that was never sealed is still a secret), and the body of a page
// encrypted as a whole as kEncryptedPageRedaction.
std::string notes_visible_content(const Page& page);
// The page as JSON (write_page_json), its content as a client of `scope` is shown it: as it is
// given for a Secrets client, notes_visible_content for a Notes client.
std::string page_json_in_scope(const Page& page, ClientScope scope);

// The page with its secrets opened (a whole encrypted body, or every secret block that opens);
// (500, "Decrypt failed: {}") when that fails.
std::expected<Page, std::pair<std::uint16_t, std::string>> page_secret_blocks(Page page,
                                                                              MasterKey key);

// Re-indexes the page under the search lock when an index is open, in a pass shared with the
// re-indexes of other requests that arrive meanwhile; returns once it is searchable (or the
// pass failed), and never reports.
void reindex_page_locked(LocalApiServices& services, const Page& page);
// The same in two steps: queued while the caller still holds the lock that orders its page
// writes (a memory namespace's), the index takes them in the order they were written; the
// waits come after that lock is let go, so the writers of one namespace still share passes.
QueuedIndexChange queue_page_reindex(LocalApiServices& services, const Page& page);
void wait_reindexed(QueuedIndexChange& queued);
void wait_reindexed(std::vector<QueuedIndexChange>& queued);

// The answer to a search that failed: 500 "Internal lock error" for a poisoned lock, 503
// "Search not initialized" while no index is open, else 500 "Search failed: {}".
HttpResponse search_failure_reply(const SearchError& error);

// The namespace checked, the page found by title, then read. "page not found" carrying
// "Memory '{title}' not found in namespace '{ns}'" when there is none.
PageResult<Page> read_memory_page(const std::filesystem::path& vault_root, std::string_view ns,
                                  std::string_view title);

}  // namespace sorvel
