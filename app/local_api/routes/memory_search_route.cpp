// GET /api/memory/search: full-text search over the memory pages a client may use, with the
// memory facts of each hit, re-ordered by embeddings when a model server answers.

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "app/local_api/extract.h"
#include "app/local_api/memory_search/embedding_rerank.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/memory_helpers.h"
#include "app/local_api/routes/memory_route_util.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/local_api/services.h"
#include "app/pages/memory_reads.h"
#include "app/search/indexing.h"
#include "app/search/run_search.h"
#include "app/search/search_engine.h"
#include "core/pages/text.h"
#include "core/util/log.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace {

using nlohmann::ordered_json;

constexpr const char* kMemorySearchRouteLog = "sorvel_lib::local_api::routes";
constexpr std::string_view kMemoryPrefix = "ai/memory/";

ordered_json hit_json(const MemoryHit& h) {
  ordered_json o = ordered_json::object();
  o["page_id"] = h.page_id;
  o["title"] = h.title;
  o["namespace"] = h.ns;
  o["path"] = h.path;
  o["snippet"] = h.snippet;
  // JSON has no form for infinity or NaN, so such a score is written as null.
  o["score"] = std::isfinite(h.score) ? ordered_json(static_cast<double>(h.score)) : ordered_json(nullptr);
  o["kind"] = h.kind ? ordered_json(*h.kind) : ordered_json(nullptr);
  o["stale"] = h.stale;
  value_field_optional(o, "verified_on", h.verified_on);
  o["written_by_name"] = h.written_by_name ? ordered_json(*h.written_by_name) : ordered_json(nullptr);
  value_field_reviewed(o, h.reviewed);
  o["read_count"] = h.read_count;
  value_field_optional(o, "last_read", h.last_read);
  return o;
}

// The namespaces to search are settled first, then the full-text hits are gathered and filtered,
// then they may be re-ranked. All three parameters are parsed before a missing q is refused, so a
// malformed limit is reported first.
HttpResponse search_memory_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto query = QueryParams::of(req);
  if (!query) return query.error();
  auto q = query->text("q");
  if (!q) return q.error();
  auto limit_given = query->u64("limit");
  if (!limit_given) return limit_given.error();
  auto requested = query->text("namespaces");
  if (!requested) return requested.error();
  if (!*q) return query_rejection("missing field `q`");
  auto root = memory_vault_root(req);
  if (!root) return root.error();

  std::vector<std::string> r;
  if (*requested) {
    std::string_view rest = **requested;
    // Pieces are trimmed and empty ones dropped: "a, ,b" gives a and b. The break must come before
    // remove_prefix, because npos + 1 wraps to 0 and the loop would never end.
    for (;;) {
      std::size_t comma = rest.find(',');
      std::string_view piece = core::trim_unicode(rest.substr(0, comma));
      if (!piece.empty()) r.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // The client's own namespaces in c, where empty means no limit, are combined with the requested
  // ones in r. With c = {a, b} and r = {b, c}, e becomes {b}; with r = {c} it stays empty and the
  // request is refused below.
  const std::vector<std::string>& c = auth->namespaces;
  std::vector<std::string> e;
  if (r.empty())
    e = c;
  else if (c.empty())
    e = r;
  else
    for (const auto& n : r)
      if (std::find(c.begin(), c.end(), n) != c.end()) e.push_back(n);
  // Past this check an empty e has one meaning: nothing was requested and the client is not
  // limited, so all memories are searched.
  if (*requested && e.empty())
    return HttpResponse::text(403, "client '" + auth->client_name +
                                       "' is not allowed any of the requested namespaces");
  // The default is 20 and the range 1 to 100: 0 becomes 1 and 500 becomes 100.
  std::uint64_t l = limit_given->value_or(20);
  l = l == 0 ? 1 : std::min<std::uint64_t>(l, 100);
  const std::size_t limit = static_cast<std::size_t>(l);

  std::vector<MemoryHit> hits;
  {
    // A client limited to some namespaces searches each of their folders, so matches in them
    // are not crowded out by the other namespaces' hits; the lists merge by score.
    std::vector<std::string> folders;
    if (e.empty()) {
      folders.push_back("ai/memory");
    } else {
      // A namespace named twice would otherwise have its folder searched twice and its hits listed
      // twice.
      std::set<std::string> seen;
      for (const auto& n : e)
        if (seen.insert(n).second) folders.push_back(std::string(kMemoryPrefix) + n);
    }
    std::vector<SearchHit> found;
    auto searched = use_search_engine(
        req.services().search_state(), [&](const SearchEngine& engine) -> SearchResult<void> {
          // Starting from empty keeps a repeated run of this callback from doubling the hits.
          found.clear();
          for (const auto& folder : folders) {
            // Asks for more than the limit because the loop below may drop hits; a limit of 20
            // fetches up to 80 from each folder.
            auto part = run_search(engine, **q, SearchScope::in_folder(folder), 4 * limit);
            if (!part) return std::unexpected(part.error());
            found.insert(found.end(), std::make_move_iterator(part->begin()),
                         std::make_move_iterator(part->end()));
          }
          return {};
        });
    if (!searched) return search_failure_reply(searched.error());
    // A single folder keeps the order run_search gave. With several, equal scores stay in folder
    // order because the sort is stable.
    if (folders.size() > 1)
      std::stable_sort(found.begin(), found.end(),
                       [](const SearchHit& a, const SearchHit& b) { return a.score > b.score; });
    // One moment for the whole list, so that staleness is judged alike for all hits.
    const core::UtcTime now = core::utc_now();
    for (auto& h : found) {
      if (hits.size() >= limit) break;
      // The prefix ends in a slash, so a page lying directly in ai/memory is dropped. From
      // "ai/memory/team/notes" the namespace is "team".
      if (!h.folder.starts_with(kMemoryPrefix)) continue;
      std::string_view rest = std::string_view(h.folder).substr(kMemoryPrefix.size());
      std::string ns(rest.substr(0, rest.find('/')));
      if (ns.empty()) continue;
      // The namespace is checked again on the hit's own folder, whatever the search scope let
      // through.
      if (!e.empty() && std::find(e.begin(), e.end(), ns) == e.end()) continue;
      MemoryHit m;
      m.page_id = h.page_id;
      m.title = h.title;
      m.ns = std::move(ns);
      m.path = h.path;
      m.snippet = h.snippet;
      m.score = h.score;
      // A page file or read statistics that cannot be read do not drop the hit; its fields keep
      // their MemoryHit defaults.
      if (auto page = read_page_file(*root, h.path)) {
        m.kind = page->meta.memory_kind;
        m.stale = memory_page_stale(page->meta, now);
        m.verified_on = page->meta.verified_on;
        m.written_by_name = page->meta.written_by_name;
        m.reviewed = !memory_page_unreviewed(page->meta);
      }
      if (auto s = read_stats_of(*root, h.page_id)) {
        m.read_count = s->read_count;
        m.last_read = s->last_read;
      }
      hits.push_back(std::move(m));
    }
  }

  std::string ranking = "fulltext";
  const core::VaultConfig cfg = core::read_config(*root);
  const std::string model(core::trim_unicode(cfg.memory_rerank_model));
  std::string base = cfg.ollama_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The cheap tests come first, so the server is not probed without a configured model or without
  // hits. Re-ranking gets the list already cut to the limit, and a failure leaves the "fulltext"
  // label in place.
  if (!model.empty() && !hits.empty() && probe_embedding_server(base)) {
    auto ordered = rerank_by_embeddings(base, model, **q, hits);
    if (ordered) {
      hits = std::move(*ordered);
      ranking = "ollama:" + model;
    } else {
      log::warn(kMemorySearchRouteLog, "[memory] Ollama re-rank skipped: {}", ordered.error());
    }
  }
  ordered_json out = ordered_json::object();
  out["ranking"] = ranking;
  // The namespaces actually searched, not those requested; an empty array stands for no limit.
  out["namespaces"] = e;
  ordered_json list = ordered_json::array();
  for (const auto& h : hits) list.push_back(hit_json(h));
  out["hits"] = std::move(list);
  return HttpResponse::json(200, core::dump_compact(out));
}

}  // namespace

void add_memory_search_routes(RouteTable& table) {
  table.add("GET", "/api/memory/search", search_memory_route);
}

}  // namespace sorvel
