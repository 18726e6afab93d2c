// GET /api/status: proof that a token reaches a running vault application, with its version,
// mode, features and the caller as the server sees it.

#include <optional>

#include "app/local_api/extract.h"
#include "app/local_api/request_files.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/route_families.h"
#include "app/pages/listing.h"
#include "app/vault/vault_state.h"

namespace sorvel {
namespace {

constexpr const char* kFeatures[] = {"patch_secret",   "delete_secret",     "rename_secret",
                                     "move_page",      "title_page",        "if_match",
                                     "etag_timestamp", "approval_flow",     "id_lookup",
                                     "json_errors",    "source_attribution"};

// The features member, the same for every reply.
const std::string& features_json() {
  static const std::string text = [] {
    std::string out = "{";
    for (const char* f : kFeatures) {
      if (out.size() > 1) out += ',';
      write_json_string(out, f);
      out += ":true";
    }
    return out + "}";
  }();
  return text;
}

// Written as text rather than built as a JSON document: this is the route callers use to see
// that the application runs, and the document was most of its own time.
HttpResponse status_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  VaultState& vault = req.services().vault_state();
  auto root = vault.vault_path();
  std::string out = R"({"status":"ok","version":"4.2.0","vault_format_version":1)";
  if (root)
    if (auto v = request_synced_version(*root)) {
      out += ",\"vault_sync_version\":";
      out += std::to_string(*v);
    }
  // Unlocked while the key is held: after a key lock the key routes refuse, and so says this.
  const bool unlocked = root.has_value() && vault.master_key().has_value();
  out += unlocked ? ",\"vault_unlocked\":true" : ",\"vault_unlocked\":false";
  out += ",\"mode\":";
  write_json_string(out, req.services().kind());
  out += ",\"features\":";
  out += features_json();
  out += ",\"client\":{\"id\":";
  write_json_string(out, auth->client_id);
  out += ",\"name\":";
  write_json_string(out, auth->client_name);
  out += ",\"scope\":";
  write_json_string(out, scope_name(auth->scope));
  out += "}}";
  return HttpResponse::json(200, std::move(out));
}

}  // namespace

void add_status_routes(RouteTable& table) { table.add("GET", "/api/status", status_route); }

}  // namespace sorvel
