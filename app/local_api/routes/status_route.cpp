// GET /api/status: proof that a token reaches a running vault application, with its version,
// mode, features and the caller as the server sees it.

#include <optional>

#include "app/local_api/extract.h"
#include "app/local_api/request_files.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/route_families.h"
#include "app/vault/vault_state.h"
#include "core/util/json.h"

namespace sorvel {
namespace {

using nlohmann::ordered_json;

constexpr const char* kFeatures[] = {"patch_secret",   "delete_secret",     "rename_secret",
                                     "move_page",      "title_page",        "if_match",
                                     "etag_timestamp", "approval_flow",     "id_lookup",
                                     "json_errors",    "source_attribution"};

HttpResponse status_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  VaultState& vault = req.services().vault_state();
  auto root = vault.vault_path();
  ordered_json o;
  o["status"] = "ok";
  o["version"] = "4.2.0";
  o["vault_format_version"] = 1;
  if (root)
    if (auto v = request_synced_version(*root)) o["vault_sync_version"] = *v;
  // Unlocked while the key is held: after a key lock the key routes refuse, and so says this.
  o["vault_unlocked"] = root.has_value() && vault.master_key().has_value();
  o["mode"] = std::string(req.services().kind());
  ordered_json features;
  for (const char* f : kFeatures) features[f] = true;
  o["features"] = std::move(features);
  o["client"] = ordered_json{{"id", auth->client_id},
                             {"name", auth->client_name},
                             {"scope", std::string(scope_name(auth->scope))}};
  return HttpResponse::json(200, core::dump_compact(o));
}

}  // namespace

void add_status_routes(RouteTable& table) { table.add("GET", "/api/status", status_route); }

}  // namespace sorvel
