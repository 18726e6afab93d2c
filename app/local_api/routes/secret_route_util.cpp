#include "app/local_api/routes/secret_route_util.h"

#include "app/local_api/routes/memory_helpers.h"
#include "app/local_api/routes/page_route_util.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/local_api/services.h"
#include "app/pages/listing.h"
#include "app/pages/memory_pages.h"
#include "app/pages/safe_path.h"
#include "app/vault/vault_state.h"

namespace sorvel {

std::optional<std::string> header_value_from_text(std::string_view text) {
  for (char c : text) {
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

std::expected<SecretWritePage, ApiError> open_page_for_secret_write(
    const ApiRequest& req, const AuthInfo& auth, std::string_view path_or_id,
    std::string_view notes_refusal) {
  if (auth.scope == ClientScope::Notes)
    return std::unexpected(
        ApiError{403, ApiErrorCode::ScopeInsufficient, std::string(notes_refusal), {}});
  auto vault = vault_with_key_or_locked(req);
  if (!vault) return std::unexpected(vault.error());
  auto path = resolve_page_ref(req.services(), vault->root, path_or_id);
  if (!path) return std::unexpected(path.error());
  // A path the page rules refuse is refused by the read below; its lock guards nothing.
  auto resolved = resolve_page_path(vault->root, *path);
  PageWriteLock lock(resolved ? *resolved : vault->root / *path);
  auto page = read_page_file(vault->root, *path);
  if (!page) return std::unexpected(vault_error_to_api_error(page.error()));
  if (auto held = check_if_match(*page, if_match_value(req.http)); !held)
    return std::unexpected(held.error());
  auto opened = page_secret_blocks(*page, vault->key.span());
  if (!opened)
    return std::unexpected(
        ApiError{opened.error().first, ApiErrorCode::InternalError, opened.error().second, {}});
  return SecretWritePage{std::move(vault->root), std::move(vault->key), std::move(*page),
                         std::move(opened->content), std::move(lock)};
}

HttpResponse save_secret_write(ApiRequest& req, const AuthInfo& auth, SecretWritePage& target,
                               std::string new_body) {
  auto sealed = seal_page_body(target.page.meta.encrypted, new_body, target.key.span());
  if (!sealed) return sealed.error().into_response();
  const std::string& path = target.page.path;
  auto saved = edit_page_file(target.root, path, [&](PageMeta& meta, std::string& text) {
    text = std::move(*sealed);
    stamp_api_writer(meta, path, auth);
  });
  target.lock.unlock();
  if (!saved) return vault_error_to_api_error(saved.error()).into_response();
  saved->content = std::move(new_body);
  saved->path = path;
  reindex_and_commit(req.services(), *saved);
  return page_json_response(*saved, auth.scope);
}

}  // namespace sorvel
