#pragma once
// How the local API's routes write pages: through the one page write, with the change handed
// to the index, the history batch and the notice of the services, and its refusals answered in
// each route family's own form (plain text for the page routes, the JSON error for the others).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "app/local_api/api_request.h"
#include "app/local_api/routes/api_error.h"
#include "app/pages/page_write.h"

namespace sorvel {

class LocalApiServices;

// The page re-indexed (waited for), the change recorded for the batched commit under the
// page's title, and the notice that pages changed; failures of each are ignored, as the write
// they follow stands.
PageChangeSink api_page_sink(LocalApiServices& services);

PageWriteContext api_write_context(const std::filesystem::path& root,
                                   std::span<const std::uint8_t> key, const PageChangeSink* sink);

// The plain-text answer of a failed write: the page store's error as the page routes answer
// it, 403 with the refusal, 422 with the credential found, 400 for a NUL character, 500
// "Encrypt failed: {}" when sealing failed.
HttpResponse page_write_text_reply(const PageWriteError& error);
// The same as the JSON error: 403 SCOPE_INSUFFICIENT, 400 BAD_REQUEST, the store's errors as
// vault_error_to_api_error maps them, 500 "Encrypt failed: {}". A credential found is answered
// 422 in plain text (as the memory routes refuse one), so it has no JSON form: see
// page_write_reply.
ApiError page_write_api_error(const PageWriteError& error);
// page_write_api_error's answer, or the 422 plain text of a credential found.
HttpResponse page_write_reply(const PageWriteError& error);
// The memory routes' form: as page_write_text_reply, but the page store's error as
// page_error_reply gives it and a NUL character as the JSON error 400 BAD_REQUEST.
HttpResponse memory_write_reply(const PageWriteError& error);

// A change of a page's front matter by an API client: the page that `param` names (a path or
// an id) written through the one page write with `change`, its unsealed blocks sealed when the
// key is held; a Notes client may not change a page that holds secrets (403 SCOPE_INSUFFICIENT
// "Notes token cannot modify a page containing secrets"), nor one it cannot read to tell. 200
// with the page as stored (as the client's scope shows it), and its ETag header with `etag`.
HttpResponse write_meta_change(ApiRequest& req, const AuthInfo& auth, const std::string& param,
                               const PageChangeSink& sink,
                               const std::function<void(PageDraft&)>& change, bool etag = true);

}  // namespace sorvel
