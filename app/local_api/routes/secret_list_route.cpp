// GET /api/secrets: one entry per secret block of the vault (its label and page, never a field
// or value), each with the prefix of the references to its fields; `q` narrows by label, title,
// folder or tag. Only a Secrets client learns which blocks are stored sealed.

#include "app/local_api/routes/secret_list_route.h"

#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/routes/secret_reference.h"
#include "app/local_api/services.h"
#include "app/pages/listing.h"
#include "app/pages/secret.h"
#include "app/vault/vault_state.h"
#include "core/util/time.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace {

using nlohmann::ordered_json;

bool contains_lower(std::string_view text, const std::string& needle) {
  return unicode_lowercase(text).find(needle) != std::string::npos;
}

// What a page gives the listing: none for a file that holds no opener (found by a byte scan,
// before any check or parse), is not UTF-8 or has no readable front matter.
std::optional<SplitPage> page_with_openers(const PageFileAt& file) {
  auto text = read_page_file_at(file);
  if (!text || !may_hold_secret_block(*text) || !core::is_valid_utf8(*text)) return std::nullopt;
  auto split = split_frontmatter(*text);
  if (!split) return std::nullopt;
  return std::move(*split);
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
  return HttpResponse::json(
      200, secret_listing_json(*root, needle, auth->scope == ClientScope::Secrets));
}

}  // namespace

std::string secret_listing_json(const std::filesystem::path& root,
                                const std::optional<std::string>& needle, bool with_sealed) {
  ordered_json out = ordered_json::array();
  walk_page_files_at(root, root, PageWalkSkip::HiddenAndMedia, [&](const PageFileAt& file) {
    auto page = page_with_openers(file);
    if (!page) return;
    const PageMeta& m = page->meta;
    for (const SecretBlockHeader& h : scan_secret_block_headers(page->body)) {
      if (needle) {
        bool kept = contains_lower(h.label, *needle) || contains_lower(m.title, *needle) ||
                    contains_lower(m.folder, *needle);
        for (const std::string& tag : m.tags) kept = kept || contains_lower(tag, *needle);
        if (!kept) continue;
      }
      ordered_json e;
      e["label"] = h.label;
      if (with_sealed) e["encrypted"] = h.sealed;
      e["page_title"] = m.title;
      e["page_path"] = file.rel;
      e["folder"] = m.folder;
      e["tags"] = m.tags;
      e["created_at"] = core::format_rfc3339(m.created_at);
      e["reference_prefix"] = build_secret_reference(file.rel, h.label, "");
      out.push_back(std::move(e));
    }
  });
  return core::dump_compact(out);
}

void add_secret_list_routes(RouteTable& table) {
  table.add("GET", "/api/secrets", list_secrets_route);
}

}  // namespace sorvel
