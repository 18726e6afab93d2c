// GET /api/search: the best 50 hits of a full-text query, over all pages or only those that
// hold secrets (not for a Notes client). Secret values never reach the index, so hits need no
// redaction.

#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/local_api/services.h"
#include "app/search/indexing.h"
#include "app/search/run_search.h"

namespace sorvel {
namespace {

constexpr std::size_t kSearchHits = 50;

HttpResponse search_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto query = QueryParams::of(req);
  if (!query) return query.error();
  auto q = query->text("q");
  if (!q) return q.error();
  auto scope = query->text("scope");
  if (!scope) return scope.error();
  if (!*q) return query_rejection("missing field `q`");
  const bool secrets_only = *scope && **scope == "secrets";
  if (auth->scope == ClientScope::Notes && secrets_only)
    return HttpResponse::text(403, "Notes token cannot search with scope=secrets");
  std::vector<SearchHit> hits;
  auto searched = use_search_engine(
      req.services().search_state(), [&](const SearchEngine& engine) -> SearchResult<void> {
        auto found =
            run_search(engine, **q, secrets_only ? SearchScope::secrets_only() : SearchScope::all(),
                       kSearchHits);
        if (!found) return std::unexpected(found.error());
        hits = std::move(*found);
        return {};
      });
  if (!searched) return search_failure_reply(searched.error());
  return HttpResponse::json(200, hits_json(hits));
}

}  // namespace

void add_search_routes(RouteTable& table) { table.add("GET", "/api/search", search_route); }

}  // namespace sorvel
