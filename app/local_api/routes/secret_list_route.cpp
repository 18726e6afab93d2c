// GET /api/secrets: one entry per secret block of the vault (its label and page, never a field
// or value), each with the prefix of the references to its fields; `q` narrows by label, title,
// folder or tag. Only a Secrets client learns which blocks are stored sealed.

#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/routes/secret_reference.h"
#include "app/local_api/services.h"
#include "app/pages/listing.h"
#include "app/pages/secret.h"
#include "app/vault/vault_state.h"
#include "core/util/time.h"

namespace sorvel {
namespace {

using nlohmann::ordered_json;

bool contains_lower(std::string_view text, const std::string& needle) {
  return unicode_lowercase(text).find(needle) != std::string::npos;
}

HttpResponse list_secrets_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto query = QueryParams::of(req);
  if (!query) return query.error();
  auto q = query->text("q");
  if (!q) return q.error();
  auto root = req.services().vault_state().vault_path();
  if (!root) return HttpResponse::text(403, "Vault is locked");
  const std::optional<std::string> needle =
      *q ? std::optional<std::string>(unicode_lowercase(**q)) : std::nullopt;
  const bool secrets = auth->scope == ClientScope::Secrets;
  ordered_json out = ordered_json::array();
  walk_pages(*root, *root, PageWalkSkip::HiddenAndMedia, [&](std::string rel, SplitPage page) {
    for (const SecretBlockHeader& h : scan_secret_block_headers(page.body)) {
      const PageMeta& m = page.meta;
      if (needle) {
        bool kept = contains_lower(h.label, *needle) || contains_lower(m.title, *needle) ||
                    contains_lower(m.folder, *needle);
        for (const std::string& tag : m.tags) kept = kept || contains_lower(tag, *needle);
        if (!kept) continue;
      }
      ordered_json e;
      e["label"] = h.label;
      if (secrets) e["encrypted"] = h.sealed;
      e["page_title"] = m.title;
      e["page_path"] = rel;
      e["folder"] = m.folder;
      e["tags"] = m.tags;
      e["created_at"] = core::format_rfc3339(m.created_at);
      e["reference_prefix"] = build_secret_reference(rel, h.label, "");
      out.push_back(std::move(e));
    }
  });
  return HttpResponse::json(200, core::dump_compact(out));
}

}  // namespace

void add_secret_list_routes(RouteTable& table) {
  table.add("GET", "/api/secrets", list_secrets_route);
}

}  // namespace sorvel
