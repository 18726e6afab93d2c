// The passkey routes of the vault's software authenticator: the listing of one relying party's
// passkeys, registration and sign-in. Only the paired browser extension registers and signs
// (the origin comes from its request, so any other Secrets client could mint sign-ins for any
// stored site). Refusals are plain text.

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "app/git/git_state.h"
#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/api_error.h"
#include "app/local_api/routes/page_route_util.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/local_api/services.h"
#include "app/pages/passkeys/authenticator.h"
#include "app/pages/tree_watch.h"
#include "app/vault/vault_state.h"
#include "core/util/ascii.h"
#include "core/util/json.h"

namespace sorvel {
namespace {

using nlohmann::ordered_json;

HttpResponse secrets_required(std::string_view action) {
  return HttpResponse::text(403, fmt::format("Secrets token required to {}", action));
}

// An empty result means the caller may go on. The scope is tested first, so a Notes client reads
// that a Secrets token is required, and a Secrets client of another kind reads that only a paired
// extension may use passkeys.
std::optional<HttpResponse> refuse_caller(const AuthInfo& auth, std::string_view action) {
  if (auth.scope != ClientScope::Secrets) return secrets_required(action);
  if (auth.kind != "extension")
    return HttpResponse::text(403, "only a paired browser extension may use passkeys");
  return std::nullopt;
}

std::optional<HttpResponse> refuse_rp_mismatch(std::string_view path_rp, std::string_view body_rp) {
  if (path_rp.size() != body_rp.size() || !core::ascii_iequals(path_rp, body_rp))
    return HttpResponse::text(400, "relying party in the path and body differ");
  return std::nullopt;
}

// What one request needs of the open vault. The shared pointers keep the watch and the index alive
// until the request ends, even if the vault state drops its own.
struct VaultCopy {
  std::filesystem::path root;
  core::SecretBytes key;
  std::shared_ptr<PageTreeWatch> watch;
  std::shared_ptr<passkeys::PasskeyPageIndex> index;
  // Hands out bare pointers, so the result may be used only while this VaultCopy lives.
  passkeys::PasskeyPageSource pages() const { return {index.get(), watch.get()}; }
};

// Asks for the vault with its key (the true), which is why the key is dereferenced without a test
// once the opening has succeeded. A refusal comes back as a finished reply for the handler to
// return as it is.
std::expected<VaultCopy, HttpResponse> vault_copy(ApiRequest& req) {
  auto open = open_vault_plain(req, true);
  if (!open) return std::unexpected(std::move(open.error()));
  VaultState& vault = req.services().vault_state();
  return VaultCopy{std::move(open->root), std::move(*open->key), vault.tree_watch(),
                   vault.passkey_index};
}

HttpResponse list_passkeys_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto query = QueryParams::of(req);
  if (!query) return query.error();
  auto rp_id = query->text("rp_id");
  if (!rp_id) return rp_id.error();
  // Two layers are unwrapped here: the outer one failed if the query could not be read, the inner
  // one is empty if the field was not given. That is why the value is later reached with two
  // stars.
  if (!*rp_id) return query_rejection("missing field `rp_id`");
  // Only the scope is asked for, not the extension kind: listing signs nothing, so another Secrets
  // client may do it.
  if (auth->scope != ClientScope::Secrets) return secrets_required("list passkeys");
  auto vault = vault_copy(req);
  if (!vault) return vault.error();
  auto loaded = passkeys::load_passkeys(vault->root, vault->key.span(), **rp_id, false,
                                        vault->pages());
  if (!loaded) return page_error_reply(loaded.error());
  // Starts as an array so that a party with an empty list is answered 200 with {"items":[]} and
  // not with null.
  ordered_json items = ordered_json::array();
  for (const passkeys::StoredPasskey& p : *loaded) items.push_back(passkeys::passkey_summary_json(p));
  ordered_json out;
  out["items"] = std::move(items);
  return HttpResponse::json(200, core::dump_compact(out));
}

// Path and body are read before the caller is judged, so a malformed body gets its own rejection
// whoever sends it. The caller and the relying party are both checked before the vault is opened,
// so those refusals read the same whether it is locked or not. After the passkey is made, nothing
// that follows changes the answer: the commit's result is dropped, and the client still receives
// the response it needs to finish.
HttpResponse register_passkey_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto path_rp = extract_path_param(req);
  if (!path_rp) return path_rp.error();
  auto body = json_body_at<passkeys::RegisterRequest>(req);
  if (!body) return body.error();
  if (auto refused = refuse_caller(*auth, "register a passkey")) return std::move(*refused);
  if (auto refused = refuse_rp_mismatch(*path_rp, body->rp.id)) return std::move(*refused);
  auto vault = vault_copy(req);
  if (!vault) return vault.error();
  auto made = passkeys::register_passkey(vault->root, vault->key.span(), *body,
                                         core::SystemClock::instance(), vault->pages());
  if (!made) return page_error_reply(made.error());
  // The new label is searchable like any block's, and the change goes into the batched commit.
  reindex_page_locked(req.services(), made->page);
  (void)commit_after_change(req.services().git_state(), fmt::format("passkey {}", *path_rp));
  // Sent after the wait for the index, so a listener that searches on this notice can find the new
  // label, unless the index pass failed.
  req.services().notify_pages_changed();
  return HttpResponse::json(200, core::dump_compact(passkeys::register_response_json(made->response)));
}

// Takes the same steps as registration up to the vault, but does no re-indexing, commit or notice
// of its own after signing.
HttpResponse authenticate_passkey_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto path_rp = extract_path_param(req);
  if (!path_rp) return path_rp.error();
  auto body = json_body_at<passkeys::AuthenticateRequest>(req);
  if (!body) return body.error();
  if (auto refused = refuse_caller(*auth, "use a passkey")) return std::move(*refused);
  if (auto refused = refuse_rp_mismatch(*path_rp, body->rp_id)) return std::move(*refused);
  auto vault = vault_copy(req);
  if (!vault) return vault.error();
  auto signed_in = passkeys::authenticate_passkey(vault->root, vault->key.span(), *body,
                                                  core::SystemClock::instance(), vault->pages());
  if (!signed_in) {
    const core::PageError& e = signed_in.error();
    if (e.kind == core::PageError::Kind::NotFound) return HttpResponse::text(404, e.detail);
    // The word "choose" in the detail is all that sets a 409 apart from other secret block
    // failures. If the authenticator's message were reworded without it, the client would get
    // page_error_reply's answer instead.
    if (e.kind == core::PageError::Kind::SecretBlockFailure &&
        e.detail.find("choose") != std::string::npos)
      return HttpResponse::text(409, e.detail);
    return page_error_reply(e);
  }
  return HttpResponse::json(200,
                            core::dump_compact(passkeys::authenticate_response_json(*signed_in)));
}

}  // namespace

void add_passkey_routes(RouteTable& table) {
  table.add("GET", "/api/passkeys", list_passkeys_route);
  table.add("POST", "/api/passkeys/{rp_id}/register", register_passkey_route);
  table.add("POST", "/api/passkeys/{rp_id}/authenticate", authenticate_passkey_route);
}

}  // namespace sorvel
