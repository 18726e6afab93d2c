/*
 * Turns route failures into HTTP replies in two forms. An ApiError is rendered as the JSON error
 * object, while a page-store error becomes either plain text with a status or an ApiError that the
 * route renders later.
 */
#include "app/local_api/routes/api_error.h"

#include <array>

#include "core/util/json.h"

namespace sorvel {

std::string_view api_error_code_name(ApiErrorCode code) {
  // Indexed by the enumerator's value, so the names must keep the order of ApiErrorCode: NotFound
  // is 7 and finds "NOT_FOUND".
  static constexpr std::array<std::string_view, 13> kNames = {
      "BAD_REQUEST",        "INVALID_PATH",    "UNAUTHORIZED",        "VAULT_LOCKED",
      "SCOPE_INSUFFICIENT", "APPROVAL_DENIED", "PAIRING_CLOSED",      "NOT_FOUND",
      "BLOCK_NOT_FOUND",    "LABEL_CONFLICT",  "PRECONDITION_FAILED", "INTERNAL_ERROR",
      "NOT_READY"};
  return kNames[static_cast<std::size_t>(code)];
}

HttpResponse ApiError::into_response() const {
  nlohmann::ordered_json inner;
  inner["code"] = std::string(api_error_code_name(code));
  inner["message"] = message;
  std::string body = core::dump_compact(inner);
  // The details are spliced in as raw text, so they must already be valid JSON:
  // {"code":…,"message":…} loses its brace and gains ,"details":{…}}.
  if (!details_json.empty()) {
    body.pop_back();  // the closing brace
    body += ",\"details\":" + details_json + "}";
  }
  return HttpResponse::json(status, "{\"error\":" + body + "}");
}

ApiError ApiError::vault_locked() {
  return {403, ApiErrorCode::VaultLocked, kVaultLockedMessage, R"({"reason":"Vault is locked"})"};
}

HttpResponse route_not_found() {
  return ApiError{404, ApiErrorCode::NotFound, "Route not found", {}}.into_response();
}

std::pair<std::uint16_t, std::string> page_error_status(const core::PageError& e) {
  using K = core::PageError::Kind;
  std::uint16_t status = e.kind == K::NotFound ? 404 : e.kind == K::VaultNotOpen ? 403 : 500;
  return {status, e.message()};
}

HttpResponse page_error_reply(const core::PageError& e) {
  auto [status, text] = page_error_status(e);
  // Overridden only here, so callers of page_error_status still get 500 for this kind.
  if (e.kind == core::PageError::Kind::InvalidFolderName) status = 400;
  return HttpResponse::text(status, std::move(text));
}

ApiError vault_error_to_api_error(const core::PageError& e) {
  using K = core::PageError::Kind;
  if (e.kind == K::NotFound) return {404, ApiErrorCode::NotFound, e.message(), {}};
  if (e.kind == K::VaultNotOpen) return {403, ApiErrorCode::VaultLocked, kVaultLockedMessage, {}};
  if (e.kind == K::InvalidFolderName) return {400, ApiErrorCode::BadRequest, e.message(), {}};
  return {500, ApiErrorCode::InternalError, e.message(), {}};
}

}  // namespace sorvel
