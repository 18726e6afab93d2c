// GET and POST /api/pages: every page of the vault with its front matter and snippet (one
// folder, one tag), and a new page from a title, a body, a folder and tags. Refusals are plain
// text.

#include <algorithm>

#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/memory_helpers.h"
#include "app/local_api/routes/page_route_util.h"
#include "app/local_api/routes/page_write_reply.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/local_api/services.h"
#include "app/pages/listing.h"
#include "app/pages/secret.h"
#include "app/vault/vault_state.h"

namespace sorvel {
namespace {

// Builds the array as text: the walk hands over each page's summary with its JSON, and the filters
// only decide which JSON is appended. No key is asked for, and when nothing matches the reply is
// "[]".
HttpResponse list_pages_route(ApiRequest& req) {
  auto query = QueryParams::of(req);
  if (!query) return query.error();
  auto folder = query->text("folder");
  // Two layers: the outer one fails on a bad query and is returned as the reply, the inner one is
  // empty when the parameter was not given, which below means no filter.
  if (!folder) return folder.error();
  auto tag = query->text("tag");
  if (!tag) return tag.error();
  auto open = open_vault_plain(req, false);
  if (!open) return open.error();
  std::string out = "[";
  bool first = true;
  walk_vault_pages(
      open->root, *req.services().vault_state().page_list_cache, [&](const PageSummary& page, std::string_view json) {
        // An exact match, not a prefix: folder=notes leaves out a page whose folder is
        // "notes/work".
        if (*folder && page.meta.folder != **folder) return;
        if (*tag &&
            std::find(page.meta.tags.begin(), page.meta.tags.end(), **tag) == page.meta.tags.end())
          return;
        // The comma depends on what was appended, not on the place in the walk, so pages filtered
        // out before the first match leave no leading comma.
        if (!first) out += ',';
        first = false;
        out += json;
      });
  out += ']';
  return HttpResponse::json(200, std::move(out));
}

// The optional fields keep "left out" apart from "empty": a missing folder becomes "general",
// while an empty one is passed on as it is.
struct CreatePageBody {
  std::string title;
  std::optional<std::string> content;
  std::optional<std::string> folder;
  std::optional<std::vector<std::string>> tags;
  static const core::RecordSchema& record_schema();
};

const core::RecordSchema& CreatePageBody::record_schema() {
  using core::field;
  using core::Presence;
  static const core::RecordSchema s{"struct CreatePageBody",
                                    {field<&CreatePageBody::title>("title"),
                                     field<&CreatePageBody::content>("content", Presence::Optional),
                                     field<&CreatePageBody::folder>("folder", Presence::Optional),
                                     field<&CreatePageBody::tags>("tags", Presence::Optional)}};
  return s;
}

HttpResponse create_page_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto body = json_body_as<CreatePageBody>(req);
  if (!body) return body.error();
  // The key is needed even for a body without secrets, because the write context below takes its
  // span without a check.
  auto vault = open_vault_plain(req, true);
  if (!vault) return vault.error();
  std::string content = body->content.value_or("");
  std::string folder = body->folder.value_or("general");
  if (auto refused = reject_hidden_folder_segments(folder)) return std::move(*refused);
  // Must come before the write, whose callback moves content away.
  if (auth->scope == ClientScope::Notes && contains_secret_block(content))
    return HttpResponse::text(403, "Notes token cannot create pages containing :::secret blocks");
  PageWritePolicy policy;
  policy.plaintext = PlaintextSecrets::Refuse;
  const PageChangeSink sink = api_page_sink(req.services());
  // The folder is copied into NewPage, not moved, since the callback reads it again to decide on
  // the writer stamp. The sink and the vault's key are only borrowed by the context, so both have
  // to live until write_page returns.
  auto written = write_page(
      api_write_context(vault->root, vault->key->span(), &sink), NewPage{body->title, folder},
      policy, [&](PageDraft& draft) {
        draft.set_plain_body(std::move(content));
        if (body->tags) draft.meta.tags = *body->tags;
        if (is_memory_folder(folder))
          stamp_memory_writer(draft.meta, MemoryWriter{auth->client_id, auth->client_name});
        return true;
      });
  if (!written) return page_write_text_reply(written.error());
  // The reply is made from the opened page and then cut to what the client's scope may see.
  return HttpResponse::json(201, page_json_in_scope(written->opened, auth->scope));
}

}  // namespace

void add_page_list_routes(RouteTable& table) {
  table.add("GET", "/api/pages", list_pages_route);
  table.add("POST", "/api/pages", create_page_route);
}

}  // namespace sorvel
