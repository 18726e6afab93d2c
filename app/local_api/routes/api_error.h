#pragma once
// The JSON error reply of the routes that answer with one: {"error": {"code", "message"[,
// "details"]}}, and the page-store error turned into a status for both reply forms.

#include <cstdint>
#include <string>
#include <utility>

#include "app/local_api/http.h"
#include "core/pages/page_error.h"

namespace sorvel {

enum class ApiErrorCode : unsigned char {
  BadRequest,
  InvalidPath,
  Unauthorized,
  VaultLocked,
  ScopeInsufficient,
  ApprovalDenied,
  PairingClosed,
  NotFound,
  BlockNotFound,
  LabelConflict,
  PreconditionFailed,
  InternalError,
  NotReady,
};

std::string_view api_error_code_name(ApiErrorCode code);  // "BAD_REQUEST", ...

inline constexpr const char* kVaultLockedMessage = "Vault is locked \u2014 unlock the desktop app";

struct ApiError {
  std::uint16_t status = 500;
  ApiErrorCode code = ApiErrorCode::InternalError;
  std::string message;
  std::string details_json;  // compact JSON of the details; empty: none (the key is left out)

  HttpResponse into_response() const;

  // 403 VAULT_LOCKED with {"reason": "Vault is locked"}, as most routes answer a closed vault.
  static ApiError vault_locked();
};

// 404 NOT_FOUND "Route not found": every request that matches no route.
HttpResponse route_not_found();

// "page not found" 404, "vault not open" 403, every other kind 500; the error's own text.
std::pair<std::uint16_t, std::string> page_error_status(const core::PageError& error);
// The replies of a route's page-store failure. A folder name the page store refuses ("invalid
// folder name: {}") is always the request's own (a path parameter, a body's folder or
// namespace, a move target, a service name): the caller's mistake, 400, where
// page_error_status would answer 500.
// Plain text: page_error_status, but 400 for a refused folder name.
HttpResponse page_error_reply(const core::PageError& error);
// 404 NOT_FOUND with the text; 403 VAULT_LOCKED (no details); 400 BAD_REQUEST for a refused
// folder name; 500 INTERNAL_ERROR with the text.
ApiError vault_error_to_api_error(const core::PageError& error);

}  // namespace sorvel
