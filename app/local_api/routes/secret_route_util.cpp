/*
 * Carries a change to a page's secrets from the request to the reply. write_secret_edit gets the
 * vault root and key, resolves the page and runs the caller's edit inside the callback of
 * write_page; a refusal there is kept in a local and answered once the write has returned. The
 * smaller functions supply the locked-vault check and the page reply with its ETag, seal a body
 * and map block errors to statuses.
 */
#include "app/local_api/routes/secret_route_util.h"

#include "app/local_api/routes/memory_helpers.h"
#include "app/local_api/routes/page_route_util.h"
#include "app/local_api/routes/page_write_reply.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/local_api/services.h"
#include "app/pages/listing.h"
#include "app/pages/memory_pages.h"
#include "app/pages/safe_path.h"
#include "app/vault/vault_state.h"
#include "core/vault/settings_file.h"

namespace sorvel {

std::optional<std::string> header_value_from_text(std::string_view text) {
  for (char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and fall below 0x20; the cast
    // lets text beyond ASCII through.
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return std::nullopt;
  }
  return std::string(text);
}

HttpResponse page_json_response(const Page& page, ClientScope scope) {
  std::string out = page_json_in_scope(page, scope);
  HttpResponse r = HttpResponse::json(200, std::move(out));
  r.set_header("etag", header_value_from_text(memory_etag(page.meta)).value_or(""));
  return r;
}

std::expected<std::string, ApiError> seal_page_body(bool encrypted, std::string_view body,
                                                    MasterKey key) {
  auto sealed = encrypted ? encrypt_enc_v1(body, key) : seal_secret_blocks(body, key);
  if (!sealed)
    return std::unexpected(
        ApiError{500, ApiErrorCode::InternalError, "Encrypt failed: " + sealed.error().message(), {}});
  return std::move(*sealed);
}

ApiError secret_edit_error_to_api_error(SecretBlockError error) {
  std::string text(secret_block_error_text(error));
  switch (error) {
    case SecretBlockError::BlockNotFound:
      return ApiError{404, ApiErrorCode::BlockNotFound, std::move(text), {}};
    case SecretBlockError::LabelConflict:
      return ApiError{409, ApiErrorCode::LabelConflict, std::move(text), {}};
    case SecretBlockError::Sealed:
    case SecretBlockError::InvalidInput: break;
  }
  return ApiError{400, ApiErrorCode::BadRequest, std::move(text), {}};
}

std::expected<VaultWithKey, ApiError> vault_with_key_or_locked(const ApiRequest& req) {
  VaultState& vault = req.services().vault_state();
  auto root = vault.vault_path();
  if (!root) return std::unexpected(ApiError::vault_locked());
  auto key = vault.master_key();
  if (!key) return std::unexpected(ApiError::vault_locked());
  return VaultWithKey{std::move(*root), std::move(*key)};
}

HttpResponse write_secret_edit(ApiRequest& req, const AuthInfo& auth, std::string_view path_or_id,
                               std::string_view notes_refusal, const SecretEdit& edit) {
  if (auth.scope == ClientScope::Notes)
    return ApiError{403, ApiErrorCode::ScopeInsufficient, std::string(notes_refusal), {}}
        .into_response();
  auto vault = vault_with_key_or_locked(req);
  if (!vault) return vault.error().into_response();
  auto path = resolve_page_ref(req.services(), vault->root, path_or_id);
  if (!path) return path.error().into_response();
  const auto if_match = if_match_value(req.http);
  // The callback can return only a bool, so the reason for a refusal leaves it through this
  // variable; each `return false` below sets it first.
  std::optional<ApiError> refused;
  // Passed on by pointer, so it has to live until write_page returns.
  const PageChangeSink sink = api_page_sink(req.services());
  auto written = write_page(
      api_write_context(vault->root, vault->key.span(), &sink), ExistingPage{*path}, {},
      [&](PageDraft& draft) {
        // Checked before the secrets are opened: a request with a stale If-Match ends here, with
        // nothing decrypted and `edit` not called.
        if (auto held = check_if_match(*draft.stored(), if_match); !held) {
          refused = held.error();
          return false;
        }
        auto opened = page_secret_blocks(*draft.stored(), vault->key.span());
        if (!opened) {
          refused = ApiError{
              opened.error().first, ApiErrorCode::InternalError, opened.error().second, {}};
          return false;
        }
        // `edit` takes over the opened text. Its own error becomes the reply unchanged, so the
        // caller picks the status.
        auto outcome = edit(*draft.stored(), std::move(opened->content));
        if (!outcome) {
          refused = std::move(outcome.error());
          return false;
        }
        if (outcome->to_trash) {
          // The file goes to the trash as it is on disk, the removed block still sealed in it.
          draft.move_to_trash(core::read_config(vault->root).trash_retention_days);
          return true;
        }
        // The body still has its secrets open at this point and is handed over as plain text.
        draft.set_plain_body(std::move(outcome->body));
        stamp_api_writer(draft.meta, *path, auth);
        return true;
      });
  // Looked at before `written`, so that a refusal from the callback answers with its own status,
  // whatever write_page made of the `false`.
  if (refused) return refused->into_response();
  if (!written) return page_write_reply(written.error());
  // Comes before the page reply, since a trashed page is answered with 204 and no body.
  if (written->trashed) return HttpResponse::empty(204);
  return page_json_response(written->opened, auth.scope);
}

}  // namespace sorvel
