// POST /api/memory/{namespace}/{title}/append: text added at the end of a memory (created
// when missing), guarded by If-Match. POST .../verify: the memory confirmed true now.

#include "app/git/git_state.h"
#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/memory_helpers.h"
#include "app/local_api/routes/memory_route_util.h"
#include "app/local_api/routes/page_write_reply.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/local_api/services.h"
#include "app/vault/vault_state.h"

namespace sorvel {
namespace {

// Both routes resolve the caller and the memory's address first, then do their lookup and write
// under the namespace lock. They call finish on the collected changes once the lock is released,
// and answer with a copy of the stored page fitted to the caller's scope. Append may create a
// missing memory and honours If-Match. Verify needs an existing page, reads no If-Match and
// changes only a date.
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
  // Both pointers look into access, so it has to stay alive until the reply is built; the key is
  // used again after the write, to prepare the content shown.
  const std::filesystem::path* root = &access->root;
  const core::SecretBytes* key = &access->key;
  // Only Notes clients are stopped here; the plaintext refusal after it applies to either scope.
  // Both look at the incoming text alone, before a lock is taken or a page touched.
  if (auth->scope == ClientScope::Notes && contains_secret_block(body->text))
    return HttpResponse::text(403, "Notes token cannot append :::secret blocks");
  if (auto refused = refuse_plaintext_secret(body->text)) return text_reply(*refused);
  if (auto v = validate_agent_namespace(ns); !v)
    return vault_error_to_api_error(v.error()).into_response();
  MemoryChanges changes(req.services());
  // The callback can only answer yes or no, so the full refusal is carried out of it through this
  // variable.
  std::optional<HttpResponse> refused;
  const auto if_match = if_match_value(req.http);
  // The lambda bounds the lock's lifetime: serial is gone before changes.finish() runs.
  auto written = [&] {
    auto serial = lock_memory_namespace(*root, ns);
    return append_memory_text(
        api_write_context(*root, key->span(), &changes.sink()), ns, title, body->text,
        MemoryWriter{auth->client_id, auth->client_name}, [&](const Page* existing) {
          // A missing memory is no error for an append, so it is turned into a not-found lookup
          // and If-Match is judged the same way for both cases. This happens under the lock,
          // against the page about to be extended rather than an earlier reading of it.
          PageResult<Page> lookup = existing ? PageResult<Page>(*existing)
                                             : std::unexpected(core::PageError::not_found(title));
          if (auto pre = check_write_precondition(lookup, if_match); !pre) {
            refused = pre.error().into_response();
            return false;
          }
          return true;
        });
  }();
  // Tested before written, so that the precondition's own reply goes out and not the outcome of
  // the abandoned write.
  if (refused) return std::move(*refused);
  if (!written) return memory_write_reply(written.error());
  changes.finish();
  Page shown = written->stored;
  // The text is already stored at this point: an error from here on concerns only what can be
  // shown, not the append.
  auto content = memory_content_in_scope(shown, auth->scope, key->span());
  if (!content) return text_reply(content.error());
  shown.content = std::move(*content);
  return memory_page_response(*root, shown, {}, std::nullopt);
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
  MemoryChanges changes(req.services());
  // The return type is spelled out because the branches return different types: an unexpected
  // error or the result of write_page.
  auto written = [&]() -> PageWriteResult<PageWritten> {
    auto serial = lock_memory_namespace(*root, ns);
    auto found = find_memory_page(*root, ns, title);
    // Two levels of failure: the outer one is a lookup that went wrong, the inner empty value a
    // lookup that worked and found no such title.
    if (!found) return std::unexpected(PageWriteError::from(found.error()));
    if (!*found)
      return std::unexpected(PageWriteError::from(core::PageError::not_found(
          "Memory '" + title + "' not found in namespace '" + ns + "'")));
    // Sealing what another program left unsealed needs the key; without it the body stays as
    // it was read.
    std::optional<core::SecretBytes> key = req.services().vault_state().master_key();
    // Without a key the context gets an empty span. The context must not outlive key, whose bytes
    // the span refers to.
    const PageWriteContext ctx = api_write_context(
        *root, key ? key->span() : std::span<const std::uint8_t>(), &changes.sink());
    // The path comes from the lookup made under this same lock. The edit sets verified_on from the
    // context's clock and leaves the rest of the draft alone.
    return write_page(ctx, ExistingPage{(*found)->path}, {}, [&](PageDraft& draft) {
      draft.meta.verified_on = ctx.clock->now();
      return true;
    });
  }();
  if (!written) return memory_write_reply(written.error());
  changes.finish();
  // Nothing is opened: a Secrets client gets the body as stored, sealed; a Notes client what
  // its read of the page shows, so that a block written unsealed by another program stays
  // hidden from it here too.
  Page shown = written->stored;
  if (auth->scope == ClientScope::Notes) shown.content = notes_visible_content(shown);
  return memory_page_response(*root, shown, {}, std::nullopt);
}

}  // namespace

void add_memory_append_routes(RouteTable& table) {
  table.add("POST", "/api/memory/{namespace}/{title}/append", append_memory_route);
  table.add("POST", "/api/memory/{namespace}/{title}/verify", verify_memory_route);
}

}  // namespace sorvel
