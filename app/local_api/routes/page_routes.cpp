// GET, PUT and DELETE /api/pages/{path_or_id}: one page read (secrets opened for a Secrets
// client, redacted for a Notes client), its body replaced, or the page sent to the trash. The
// parameter is a page path only; every refusal is a plain-text reply.

#include <sys/stat.h>

#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/memory_helpers.h"
#include "app/local_api/routes/notes_page_replies.h"
#include "app/local_api/routes/page_route_util.h"
#include "app/local_api/routes/page_write_reply.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/local_api/services.h"
#include "app/pages/listing.h"
#include "app/pages/page_files.h"
#include "app/pages/page_write_lock.h"
#include "app/pages/safe_path.h"
#include "app/pages/secret.h"
#include "app/search/indexing.h"
#include "app/search/search_state.h"
#include "app/vault/vault_state.h"

namespace sorvel {
namespace {

struct UpdatePageBody {
  std::string content;
  static const core::RecordSchema& record_schema();
};

const core::RecordSchema& UpdatePageBody::record_schema() {
  static const core::RecordSchema s{"struct UpdatePageBody",
                                    {core::field<&UpdatePageBody::content>("content")}};
  return s;
}

HttpResponse page_reply(const Page& page) {
  std::string out;
  write_page_json(out, page);
  return HttpResponse::json(200, std::move(out));
}

// A Notes read answers from the loop's kept reply while the page stays as it was (see
// notes_page_replies.h).
HttpResponse notes_page_read(ApiRequest& req, const std::filesystem::path& root,
                             const std::string& path) {
  auto watch = page_path_watched(path) ? req.services().vault_state().tree_watch() : nullptr;
  if (watch && watch->root().native() == root.native()) {
    NotesPageReplies& kept = loop_notes_page_replies();
    kept.forget_changed(*watch);
    if (const std::string* reply = kept.find(path)) return HttpResponse::json(200, *reply);
    struct stat st {};
    if (core::UniqueFd fd = open_page_without_links(root, path);
        fd.valid() && ::fstat(fd.get(), &st) == 0) {
      auto page = read_open_page_file(fd.get(), path);
      if (!page) return page_error_reply(page.error());
      std::string reply = page_json_in_scope(*page, ClientScope::Notes);
      if (S_ISREG(st.st_mode) && st.st_nlink == 1)
        kept.keep(path, (root / path).string(), core::file_stamp_of(st), reply);
      return HttpResponse::json(200, std::move(reply));
    }
  }
  auto page = read_page_file(root, path);
  if (!page) return page_error_reply(page.error());
  page->path = path;
  return HttpResponse::json(200, page_json_in_scope(*page, ClientScope::Notes));
}

HttpResponse get_page_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto path = extract_path_param(req);
  if (!path) return path.error();
  if (auto none = unnamable_page(*path)) return page_error_reply(*none);
  auto vault = open_vault_plain(req, true);
  if (!vault) return vault.error();
  if (auth->scope != ClientScope::Secrets) return notes_page_read(req, vault->root, *path);
  auto page = read_page_file(vault->root, *path);
  if (!page) return page_error_reply(page.error());
  page->path = *path;
  auto opened = page_secret_blocks(std::move(*page), vault->key->span());
  if (!opened) return HttpResponse::text(opened.error().first, opened.error().second);
  return page_reply(*opened);
}

HttpResponse put_page_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto path = extract_path_param(req);
  if (!path) return path.error();
  if (auto none = unnamable_page(*path)) return page_error_reply(*none);
  auto body = json_body_as<UpdatePageBody>(req);
  if (!body) return body.error();
  auto vault = open_vault_plain(req, true);
  if (!vault) return vault.error();
  const bool notes = auth->scope == ClientScope::Notes;
  if (notes && contains_secret_block(body->content))
    return HttpResponse::text(403, "Notes token cannot update pages with :::secret blocks");
  // Judged on the read the write replaces, under the page's lock: a Secrets client's block
  // written meanwhile is never overwritten by a Notes client that read the page before it.
  PageWritePolicy policy;
  if (notes)
    policy.refuse_page_with_secrets = "Notes token cannot overwrite a page containing secrets";
  policy.plaintext = PlaintextSecrets::Refuse;
  const PageChangeSink sink = api_page_sink(req.services());
  auto written = write_page(api_write_context(vault->root, vault->key->span(), &sink),
                            ExistingPage{*path}, policy, [&](PageDraft& draft) {
                              // A page encrypted as a whole stays so (only a Secrets client
                              // gets here with one).
                              draft.set_plain_body(std::move(body->content));
                              stamp_api_writer(draft.meta, *path, *auth);
                              return true;
                            });
  if (!written) return page_write_text_reply(written.error());
  return HttpResponse::json(200, page_json_in_scope(written->opened, auth->scope));
}

HttpResponse delete_page_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto path = extract_path_param(req);
  if (!path) return path.error();
  if (auto none = unnamable_page(*path)) return page_error_reply(*none);
  auto vault = open_vault_plain(req, false);
  if (!vault) return vault.error();
  std::string id, title;
  {
    // From the read that the refusal is judged on to the move to the trash.
    PageWriteLock lock = lock_page_file(vault->root, *path);
    auto page = read_page_file(vault->root, *path);
    if (!page) return page_error_reply(page.error());
    if (auth->scope == ClientScope::Notes && page_holds_secrets(*page))
      return HttpResponse::text(403, "Notes token cannot delete pages containing secrets");
    auto trashed = trash_page_with_retention(vault->root, *path);
    if (!trashed) return page_error_reply(trashed.error());
    id = std::move(page->meta.id);
    title = std::move(page->meta.title);
  }
  // Only once the page is in the trash: a failed trash must leave it searchable.
  unindex_page_logged(req.services().search_state(), id);
  commit_change_locked(req.services(), title);
  req.services().notify_pages_changed();
  return HttpResponse::empty(204);
}

}  // namespace

void add_page_routes(RouteTable& table) {
  table.add("GET", "/api/pages/{path_or_id}", get_page_route);
  table.add("PUT", "/api/pages/{path_or_id}", put_page_route);
  table.add("DELETE", "/api/pages/{path_or_id}", delete_page_route);
}

}  // namespace sorvel
