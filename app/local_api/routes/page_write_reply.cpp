/*
 * Joins the API routes to the page writer: it builds the sink and context that a write takes,
 * turns a PageWriteError into a plain-text or JSON reply, and runs front-matter changes from page
 * reference to reply. The mappers build on each other, so a changed status in page_write_api_error
 * also reaches page_write_reply and write_meta_change.
 */
#include "app/local_api/routes/page_write_reply.h"

#include "app/local_api/routes/memory_helpers.h"
#include "app/local_api/routes/page_route_util.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/local_api/routes/secret_route_util.h"
#include "app/local_api/services.h"
#include "app/vault/vault_state.h"
#include "core/util/log.h"

namespace sorvel {

// The callbacks hold services by reference, so the sink must not outlive it.
PageChangeSink api_page_sink(LocalApiServices& services) {
  PageChangeSink sink;
  sink.index = [&services](const Page& page) { reindex_page_locked(services, page); };
  sink.unindex = [&services](std::string_view id) {
    unindex_page_logged(services.search_state(), id);
  };
  sink.record = [&services](std::string_view message) { commit_change_locked(services, message); };
  sink.notify = [&services] { services.notify_pages_changed(); };
  return sink;
}

// The key span and the sink pointer are borrowed: the caller keeps both alive until the write is
// over.
PageWriteContext api_write_context(const std::filesystem::path& root,
                                   std::span<const std::uint8_t> key, const PageChangeSink* sink) {
  PageWriteContext ctx;
  ctx.root = root;
  ctx.key = key;
  ctx.sink = sink;
  return ctx;
}

namespace {

// A crypto error is told apart from other page errors so that the mappers can answer 500 with
// "Encrypt failed: " in front.
bool sealing_failed(const PageWriteError& e) {
  return e.kind == PageWriteError::Kind::Page && e.page.kind == core::PageError::Kind::Crypto;
}

}  // namespace

HttpResponse page_write_text_reply(const PageWriteError& e) {
  using K = PageWriteError::Kind;
  switch (e.kind) {
    case K::Page:
      if (sealing_failed(e)) return HttpResponse::text(500, "Encrypt failed: " + e.page.message());
      return page_error_reply(e.page);
    case K::HoldsSecrets:
      return HttpResponse::text(403, e.message());
    case K::PlaintextSecret:
    case K::UnclosedBlock:
      return HttpResponse::text(422, e.message());
    case K::HoldsNul:
      return HttpResponse::text(400, e.message());
    // No status of their own: they leave the switch for the 500 below.
    case K::Changed:
    case K::Refused:
      break;
  }
  return HttpResponse::text(500, e.message());
}

// Only a NUL in the text gets the JSON error. Page errors go straight to page_error_reply, so a
// crypto error here does not take the "Encrypt failed: " branch of page_write_text_reply.
HttpResponse memory_write_reply(const PageWriteError& e) {
  if (e.kind == PageWriteError::Kind::HoldsNul) return page_write_api_error(e).into_response();
  if (e.kind == PageWriteError::Kind::Page) return page_error_reply(e.page);
  return page_write_text_reply(e);
}

ApiError page_write_api_error(const PageWriteError& e) {
  using K = PageWriteError::Kind;
  switch (e.kind) {
    case K::Page:
      if (sealing_failed(e))
        return ApiError{
            500, ApiErrorCode::InternalError, "Encrypt failed: " + e.page.message(), {}};
      return vault_error_to_api_error(e.page);
    case K::HoldsSecrets:
      return ApiError{403, ApiErrorCode::ScopeInsufficient, e.message(), {}};
    case K::HoldsNul:
      return ApiError{400, ApiErrorCode::BadRequest, e.message(), {}};
    // The two block errors end as 500 here; a route that wants 422 for them goes through
    // page_write_reply, which takes them out first.
    case K::PlaintextSecret:
    case K::UnclosedBlock:
    case K::Changed:
    case K::Refused:
      break;
  }
  return ApiError{500, ApiErrorCode::InternalError, e.message(), {}};
}

HttpResponse page_write_reply(const PageWriteError& e) {
  if (e.kind == PageWriteError::Kind::PlaintextSecret ||
      e.kind == PageWriteError::Kind::UnclosedBlock)
    return HttpResponse::text(422, e.message());
  return page_write_api_error(e).into_response();
}

// Resolves the reference to a path, then lets write_page run the change on its draft. The change
// returns nothing and so cannot call the write off; a refusal has to come from the policy or from
// a check made earlier.
HttpResponse write_meta_change(ApiRequest& req, const AuthInfo& auth, const std::string& param,
                               const PageChangeSink& sink,
                               const std::function<void(PageDraft&)>& change, bool etag) {
  auto root = vault_root_or_locked(req);
  if (!root) return root.error();
  auto path = resolve_page_ref(req.services(), *root, param);
  if (!path) return path.error().into_response();
  // A change made while the key is not held writes the body as it was read.
  std::optional<core::SecretBytes> key = req.services().vault_state().master_key();
  const bool notes = auth.scope == ClientScope::Notes;
  PageWritePolicy policy;
  if (notes)
    policy.refuse_page_with_secrets = "Notes token cannot modify a page containing secrets";
  // Without a key the context gets an empty span. The span points into the local key, which
  // therefore has to stay in scope for the whole write.
  auto written = write_page(
      api_write_context(*root, key ? key->span() : std::span<const std::uint8_t>(), &sink),
      ExistingPage{*path}, policy, [&](PageDraft& draft) {
        change(draft);
        return true;
      });
  if (!written) {
    const PageWriteError& e = written.error();
    // If the page could not be read, nobody can tell whether it holds secrets, so a Notes client
    // gets a 403 and the cause goes only to the log. A Secrets client gets the ordinary error, as
    // does a Notes client whose write failed after the read.
    if (notes && e.kind == PageWriteError::Kind::Page && e.reading) {
      log::warn("sorvel_lib::local_api::routes",
                "[api] refusing Notes-token mutation of unreadable page {}: {}", *path,
                e.page.message());
      return ApiError{403,
                      ApiErrorCode::ScopeInsufficient,
                      "cannot verify whether this page contains secrets, so the change was refused",
                      {}}
          .into_response();
    }
    return page_write_reply(e);
  }
  // The page as stored: a front-matter change opens nothing.
  if (etag) return page_json_response(written->stored, auth.scope);
  return HttpResponse::json(200, page_json_in_scope(written->stored, auth.scope));
}

}  // namespace sorvel
