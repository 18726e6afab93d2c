// GET /api/memory/{namespace}: a namespace's memories, newest first, with their state and read
// counts. GET /api/memory: the namespaces the caller may use. POST /api/memory/cleanup: every
// expired memory removed, dropped from the index and recorded in one commit.

#include <vector>

#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/memory_helpers.h"
#include "app/local_api/routes/memory_route_util.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/local_api/services.h"
#include "app/pages/memory_reads.h"
#include "app/search/indexing.h"
#include "app/search/search_state.h"
#include "app/vault/vault_state.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace {

using nlohmann::ordered_json;

HttpResponse list_memories_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto ns = extract_path_param(req);
  if (!ns) return ns.error();
  auto query = QueryParams::of(req);
  if (!query) return query.error();
  auto tag = query->text("tag");
  if (!tag) return tag.error();
  auto root = memory_vault_root(req);
  if (!root) return root.error();
  if (auto refused = check_memory_namespace(*auth, *ns)) return *refused;
  auto pages = list_namespace_memories(*root, *ns, *tag);
  if (!pages) return page_error_reply(pages.error());
  ReadStatsMap stats = load_read_stats(*root);
  ordered_json out = ordered_json::array();
  for (const auto& p : *pages) {
    ordered_json e = ordered_json::object();
    page_meta_to_json_value(e, p.meta);
    e["path"] = p.path;
    e["snippet"] = p.snippet;
    e["stale"] = memory_page_stale(p.meta, core::utc_now());
    e["reviewed"] = !memory_page_unreviewed(p.meta);
    auto s = stats.find(p.meta.id);
    e["read_count"] = s == stats.end() ? 0 : s->second.read_count;
    value_field_optional(e, "last_read",
                         s == stats.end() ? std::nullopt
                                          : std::optional<core::UtcTime>(s->second.last_read));
    out.push_back(std::move(e));
  }
  return HttpResponse::json(200, core::dump_compact(out));
}

HttpResponse memory_namespaces_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto root = memory_vault_root(req);
  if (!root) return root.error();
  auto names = list_memory_namespaces(*root);
  if (!names) return page_error_reply(names.error());
  ordered_json out = ordered_json::array();
  for (const auto& n : *names)
    if (auth->namespaces.empty() ||
        std::find(auth->namespaces.begin(), auth->namespaces.end(), n) != auth->namespaces.end())
      out.push_back(n);
  return HttpResponse::json(200, core::dump_compact(out));
}

HttpResponse memory_cleanup_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto root = memory_vault_root(req);
  if (!root) return root.error();
  if (!auth->namespaces.empty())
    return HttpResponse::text(403, "memory cleanup spans every namespace; this client is restricted");
  const core::VaultConfig cfg = core::read_config(*root);
  auto removed = purge_expired_memory_pages(
      *root, {cfg.memory_episodic_retention_days, cfg.memory_semantic_retention_days,
              cfg.memory_procedural_retention_days},
      req.services().vault_state().clock());
  if (!removed.empty()) {
    // Deleted pages leave the index and the history too, so neither keeps finding them.
    std::vector<QueuedIndexChange> unindexing;
    for (const auto& p : removed)
      unindexing.push_back(queue_unindex(req.services().search_state(), p.meta.id));
    wait_reindexed(unindexing);
    commit_change_locked(req.services(), "memory cleanup");
    req.services().notify_pages_changed();
  }
  return HttpResponse::json(200, core::dump_compact(ordered_json{{"deleted", removed.size()}}));
}

}  // namespace

void add_memory_list_routes(RouteTable& table) {
  table.add("GET", "/api/memory/{namespace}", list_memories_route);
  table.add("GET", "/api/memory", memory_namespaces_route);
  table.add("POST", "/api/memory/cleanup", memory_cleanup_route);
}

}  // namespace sorvel
