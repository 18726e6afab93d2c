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

bool contains_lower(std::string_view text, const std::string& needle) {
  return unicode_lowercase(text).find(needle) != std::string::npos;
}

// What a page gives the listing: none for a file that holds no opener (found by a byte scan,
// before any check or parse), is not UTF-8 or has no readable front matter. `text` is the
// read buffer, reused from file to file.
std::optional<SplitPage> page_with_openers(const PageFileAt& file, std::string& text) {
  if (!read_page_file_at(file, text) || !may_hold_secret_block(text) || !core::is_valid_utf8(text))
    return std::nullopt;
  auto split = split_frontmatter(text);
  if (!split) return std::nullopt;
  return std::move(*split);
}

// The members every entry of one page shares, after its label: written once per page.
void write_page_members(std::string& out, const PageMeta& m, std::string_view rel) {
  out += ",\"page_title\":";
  write_json_string(out, m.title);
  out += ",\"page_path\":";
  write_json_string(out, rel);
  out += ",\"folder\":";
  write_json_string(out, m.folder);
  out += ",\"tags\":[";
  for (std::size_t i = 0; i < m.tags.size(); ++i) {
    if (i > 0) out += ',';
    write_json_string(out, m.tags[i]);
  }
  out += "],\"created_at\":";
  write_json_string(out, core::format_rfc3339(m.created_at));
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
  // Written straight out, member by member, as the JSON library would write these members
  // compactly: every text here is valid UTF-8 (the page was checked, the path made so).
  std::string out = "[";
  std::string text, page_members;
  walk_page_files_at(root, root, PageWalkSkip::HiddenAndMedia, [&](const PageFileAt& file) {
    auto page = page_with_openers(file, text);
    if (!page) return;
    const PageMeta& m = page->meta;
    bool page_kept = !needle;
    if (needle) {
      page_kept = contains_lower(m.title, *needle) || contains_lower(m.folder, *needle);
      for (const std::string& tag : m.tags) page_kept = page_kept || contains_lower(tag, *needle);
    }
    page_members.clear();
    for (const SecretBlockHeader& h : scan_secret_block_headers(page->body)) {
      if (!page_kept && !contains_lower(h.label, *needle)) continue;
      if (page_members.empty()) write_page_members(page_members, m, file.rel);
      if (out.size() > 1) out += ',';
      out += "{\"label\":";
      write_json_string(out, h.label);
      if (with_sealed) out += h.sealed ? ",\"encrypted\":true" : ",\"encrypted\":false";
      out += page_members;
      out += ",\"reference_prefix\":";
      write_json_string(out, build_secret_reference(file.rel, h.label, ""));
      out += '}';
    }
  });
  out += ']';
  return out;
}

void add_secret_list_routes(RouteTable& table) {
  table.add("GET", "/api/secrets", list_secrets_route);
}

}  // namespace sorvel
