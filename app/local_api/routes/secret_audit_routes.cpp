// GET /api/audit/secrets and /api/audit/rotation: for Secrets clients, where secret material
// lies unencrypted in the vault (a block not sealed, a credential in page text), and which
// credential fields are older than the owner's rotation limit. Page, label and field are
// named, a value never. Refusals are plain text.

#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/api_error.h"
#include "app/local_api/routes/page_route_util.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/services.h"
#include "app/pages/listing.h"
#include "app/pages/secret.h"
#include "app/pages/secret_ages.h"
#include "app/pages/secret_guard.h"
#include "app/vault/vault_state.h"
#include "core/util/file.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace {

using nlohmann::ordered_json;

HttpResponse audit_secrets_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  if (auth->scope == ClientScope::Notes)
    return HttpResponse::text(403, "Secrets token required to audit secret storage");
  // Nothing is opened: the key is not needed.
  auto vault = open_vault_plain(req, false);
  if (!vault) return vault.error();
  ordered_json out = ordered_json::array();
  auto audit_text = [&](const std::string& rel, const std::string& title, std::string_view body) {
    for (const SecretBlockHeader& h : scan_secret_block_headers(body)) {
      if (h.sealed || h.empty) continue;
      out.push_back(ordered_json{{"page_path", rel},
                                 {"page_title", title},
                                 {"kind", "plaintext-secret-block"},
                                 {"label", h.label},
                                 {"line", nullptr}});
    }
    for (const PlaintextFinding& f : scan_plaintext_secrets(body))
      out.push_back(ordered_json{{"page_path", rel},
                                 {"page_title", title},
                                 {"kind", f.kind},
                                 {"label", nullptr},
                                 {"line", f.line}});
  };
  walk_page_files(vault->root, vault->root, PageWalkSkip::HiddenAndMedia,
                  [&](const std::filesystem::path& file, std::string rel) {
                    auto text = core::read_utf8_file(file);
                    if (!text) return;
                    auto page = split_frontmatter(*text);
                    // A Markdown file without front matter is no page, but it is committed
                    // like one: what it holds in the clear is scanned all the same.
                    if (!page) return audit_text(rel, "", *text);
                    if (!page->meta.encrypted) audit_text(rel, page->meta.title, page->body);
                  });
  return HttpResponse::json(200, core::dump_compact(out));
}

HttpResponse audit_rotation_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  if (auth->scope == ClientScope::Notes)
    return HttpResponse::text(403, "Secrets token required to audit rotation");
  auto vault = open_vault_plain(req, true);
  if (!vault) return vault.error();
  const std::uint32_t limit = core::read_config(vault->root).rotation_reminder_days;
  auto due = scan_secret_ages(vault->root, vault->key->span(), limit,
                              req.services().vault_state().clock().now());
  if (!due) return page_error_reply(due.error());
  return HttpResponse::json(200, secret_ages_report_json(limit, *due));
}

}  // namespace

void add_secret_audit_routes(RouteTable& table) {
  table.add("GET", "/api/audit/secrets", audit_secrets_route);
  table.add("GET", "/api/audit/rotation", audit_rotation_route);
}

}  // namespace sorvel
