// GET /api/memory/{namespace}/{title}: one memory in the caller's scope, cut to a byte budget
// when asked, each read counted. DELETE: the memory to the trash, its read count, index
// documents and a commit record following.

#include <optional>

#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/memory_helpers.h"
#include "app/local_api/routes/memory_route_util.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/local_api/services.h"
#include "app/git/git_state.h"
#include "app/pages/memory_reads.h"
#include "app/pages/secret.h"
#include "app/pages/trash.h"
#include "app/search/indexing.h"
#include "app/search/search_state.h"
#include "core/util/log.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace {

constexpr const char* kMemoryReadRoutesLog = "sorvel_lib::local_api::routes";

// Parameters are parsed before the vault is opened, so a malformed tail or max_bytes is answered
// without reading a page. The read is counted after the last refusal, so a refused request adds
// nothing to the count.
HttpResponse read_memory_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto path = extract_namespace_title(req);
  if (!path) return path.error();
  auto query = QueryParams::of(req);
  if (!query) return query.error();
  auto tail_text = query->text("tail");
  if (!tail_text) return tail_text.error();
  // An absent tail means false; any text other than exactly "true" or "false", such as "1", is a
  // query error.
  bool tail = false;
  if (*tail_text) {
    if (**tail_text == "true")
      tail = true;
    else if (**tail_text != "false")
      return query_rejection("provided string was not `true` or `false`");
  }
  auto max_bytes = query->u64("max_bytes");
  if (!max_bytes) return max_bytes.error();
  const auto& [ns, title] = *path;
  auto access = memory_vault_access(req, *auth, ns);
  if (!access) return access.error();
  const std::filesystem::path* root = &access->root;
  const core::SecretBytes* key = &access->key;
  auto page = read_memory_page(*root, ns, title);
  if (!page) return page_error_reply(page.error());
  // Scope comes before the cut: secret blocks are recognised in the whole body, and the budget
  // counts the bytes this caller is shown.
  auto content = memory_content_in_scope(*page, auth->scope, key->span());
  if (!content) return text_reply(content.error());
  page->content = std::move(*content);
  std::optional<MemoryTruncation> cut;
  if (*max_bytes) {
    // The clamp keeps the narrowing cast from wrapping. With a 32-bit size_t, 4294967297 would
    // otherwise turn into a budget of 1.
    auto t = truncate_memory_body(page->content, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                     **max_bytes, SIZE_MAX)),
                                  tail);
    page->content = std::move(t.text);
    // Stays empty when no budget was given, which the reply can tell apart from a budget that cut
    // nothing.
    cut = MemoryTruncation{t.total_bytes, t.truncated};
  }
  // A failed count is logged and the page is still returned.
  if (auto counted = record_memory_read(*root, page->meta.id); !counted)
    log::warn(kMemoryReadRoutesLog, "[memory] read stats write failed: {}",
              counted.error().message);
  return memory_page_response(*root, *page, {}, cut);
}

HttpResponse delete_memory_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto path = extract_namespace_title(req);
  if (!path) return path.error();
  const auto& [ns, title] = *path;
  if (auto refused = check_memory_namespace(*auth, ns)) return *refused;
  auto root = memory_vault_root(req);
  if (!root) return root.error();
  // Taken before the page is read and held past the move, so that a writer using the same lock
  // cannot change the page between the secrets check and its removal.
  auto serial = lock_memory_namespace(*root, ns);
  auto current = read_memory_page(*root, ns, title);
  if (auth->scope == ClientScope::Notes && current && page_holds_secrets(*current))
    return HttpResponse::text(403, "Notes token cannot delete a memory containing secrets");
  std::optional<std::string> id;
  // Without a readable page there is no id, and the index and read count steps below are skipped;
  // the move itself goes by path.
  if (current) id = current->meta.id;
  if (auto v = validate_agent_namespace(ns); !v) return page_error_reply(v.error());
  // Two layers of result: the outer one is a failed lookup, the inner one an absent page, answered
  // as not found.
  auto found = find_memory_page(*root, ns, title);
  if (!found) return page_error_reply(found.error());
  if (!*found)
    return page_error_reply(core::PageError::not_found("Memory '" + title +
                                                       "' not found in namespace '" + ns + "'"));
  const std::uint32_t days = core::read_config(*root).trash_retention_days;
  if (auto moved = move_to_trash(*root, (*found)->path, days); !moved)
    return page_error_reply(moved.error());
  // Queued under the namespace lock like the writes' re-indexes, so that a re-index of this page
  // queued before the deletion cannot put it back into the index after its removal.
  std::optional<QueuedIndexChange> unindexing;
  if (id) unindexing.emplace(queue_unindex(req.services().search_state(), *id));
  // Released before the wait below, so other writers of the namespace are not held up by the
  // index.
  serial.unlock();
  if (id) {
    (void)forget_memory_read(*root, *id);
    wait_reindexed(*unindexing);
  }
  (void)commit_after_change(req.services().git_state(), title);
  // Reached even when forgetting the count or committing failed: the page is already in the trash,
  // so those results are dropped and the reply stays 204.
  req.services().notify_pages_changed();
  return HttpResponse::empty(204);
}

}  // namespace

void add_memory_read_routes(RouteTable& table) {
  table.add("GET", "/api/memory/{namespace}/{title}", read_memory_route);
  table.add("DELETE", "/api/memory/{namespace}/{title}", delete_memory_route);
}

}  // namespace sorvel
