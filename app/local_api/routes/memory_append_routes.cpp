// POST /api/memory/{namespace}/{title}/append: text added at the end of a memory (created
// when missing), guarded by If-Match. POST .../verify: the memory confirmed true now.

#include "app/git/git_state.h"
#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/memory_helpers.h"
#include "app/local_api/routes/memory_route_util.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/local_api/services.h"

namespace sorvel {
namespace {

struct AppendMemoryBody {
  std::string text;
  static const core::RecordSchema& record_schema() {
    static const core::RecordSchema s{"struct AppendMemoryBody",
                                      {core::field<&AppendMemoryBody::text>("text")}, true};
    return s;
  }
};

HttpResponse append_memory_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto path = extract_namespace_title(req);
  if (!path) return path.error();
  auto body = json_body_as<AppendMemoryBody>(req);
  if (!body) return body.error();
  const auto& [ns, title] = *path;
  auto access = memory_vault_access(req, *auth, ns);
  if (!access) return access.error();
  const std::filesystem::path* root = &access->root;
  const core::SecretBytes* key = &access->key;
  if (auth->scope == ClientScope::Notes && contains_secret_block(body->text))
    return HttpResponse::text(403, "Notes token cannot append :::secret blocks");
  if (auto refused = refuse_plaintext_secret(body->text)) return text_reply(*refused);
  Page written;
  std::optional<QueuedIndexChange> indexing;
  {
    auto serial = lock_memory_namespace(*root, ns);
    auto lookup = read_memory_page(*root, ns, title);
    if (auto pre = check_write_precondition(lookup, if_match_value(req.http)); !pre)
      return pre.error().into_response();
    auto page = append_memory_text(*root, ns, title, body->text, key->span(),
                                   MemoryWriter{auth->client_id, auth->client_name});
    if (!page) return page_error_reply(page.error());
    written = std::move(*page);
    indexing.emplace(queue_page_reindex(req.services(), written));
  }
  reindex_and_commit(req.services(), written, std::move(*indexing));
  auto content = memory_content_in_scope(written, auth->scope, key->span());
  if (!content) return text_reply(content.error());
  written.content = std::move(*content);
  return memory_page_response(*root, written, {}, std::nullopt);
}

HttpResponse verify_memory_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto path = extract_namespace_title(req);
  if (!path) return path.error();
  const auto& [ns, title] = *path;
  auto root = memory_vault_root(req);
  if (!root) return root.error();
  if (auto refused = check_memory_namespace(*auth, ns)) return *refused;
  if (auto v = validate_agent_namespace(ns); !v) return page_error_reply(v.error());
  Page written;
  std::optional<QueuedIndexChange> indexing;
  {
    auto serial = lock_memory_namespace(*root, ns);
    auto found = find_memory_page(*root, ns, title);
    if (!found) return page_error_reply(found.error());
    if (!*found)
      return page_error_reply(core::PageError::not_found(
          "Memory '" + title + "' not found in namespace '" + ns + "'"));
    const core::Clock& clock = core::SystemClock::instance();
    auto page = edit_page_file(
        *root, (*found)->path, [&](PageMeta& m, std::string&) { m.verified_on = clock.now(); },
        clock);
    if (!page) return page_error_reply(page.error());
    written = std::move(*page);
    indexing.emplace(queue_page_reindex(req.services(), written));
  }
  wait_reindexed(*indexing);
  (void)commit_after_change(req.services().git_state(), written.meta.title);
  req.services().notify_pages_changed();
  // Nothing is opened: a Secrets client gets the body as stored, sealed; a Notes client what
  // its read of the page shows, so that a block written unsealed by another program stays
  // hidden from it here too.
  if (auth->scope == ClientScope::Notes) written.content = notes_visible_content(written);
  return memory_page_response(*root, written, {}, std::nullopt);
}

}  // namespace

void add_memory_append_routes(RouteTable& table) {
  table.add("POST", "/api/memory/{namespace}/{title}/append", append_memory_route);
  table.add("POST", "/api/memory/{namespace}/{title}/verify", verify_memory_route);
}

}  // namespace sorvel
