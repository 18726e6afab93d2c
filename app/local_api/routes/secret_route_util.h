#pragma once
// What the routes that change a page answer and the secret write routes share: the page as
// JSON with its ETag header, the body sealed the way the page keeps it, block-edit errors as
// replies, and the secret write itself (scope, vault and key, the page read under its lock,
// If-Match, its secrets opened, the edit sealed and saved, re-indexed, committed).

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/local_api/api_request.h"
#include "app/local_api/routes/api_error.h"
#include "app/pages/page_files.h"
#include "app/pages/secret.h"
#include "core/util/json_options.h"
#include "core/util/secret.h"

namespace sorvel {

// The reading of a body's field map: a member repeated inside it keeps its last value (one
// repeated at the top of the body is refused all the same).
inline core::JsonReadOptions last_value_wins() {
  core::JsonReadOptions opts;
  opts.allow_duplicate_keys = true;
  return opts;
}

// A copy of the text as a header value; none when it holds a byte below 0x20 other than tab,
// or 0x7F.
std::optional<std::string> header_value_from_text(std::string_view text);

// 200 with {"meta", "content", "path"} and the page's ETag in "etag" (empty when the text
// cannot be a header value); the content as a client of `scope` is shown it
// (notes_visible_content for Notes).
HttpResponse page_json_response(const Page& page, ClientScope scope);

// The whole body as one sealed text for a page encrypted as a whole, else every secret block
// sealed; 500 INTERNAL_ERROR "Encrypt failed: {}".
std::expected<std::string, ApiError> seal_page_body(bool encrypted, std::string_view body,
                                                    MasterKey key);

// 404 BLOCK_NOT_FOUND, 409 LABEL_CONFLICT, 400 BAD_REQUEST (undecryptable, control characters).
ApiError secret_edit_error_to_api_error(SecretBlockError error);

// The vault root and a copy of the master key; 403 VAULT_LOCKED without either.
struct VaultWithKey {
  std::filesystem::path root;
  core::SecretBytes key;
};
std::expected<VaultWithKey, ApiError> vault_with_key_or_locked(const ApiRequest& req);

// What a secret edit makes of the page: a new body with its secrets open, or the page sent to
// the trash.
struct SecretEditOutcome {
  std::string body;
  bool to_trash = false;
};
// Given the page as read and its body with the secrets opened.
using SecretEdit = std::function<std::expected<SecretEditOutcome, ApiError>(const Page& stored,
                                                                            std::string opened)>;

// A secret edit, delete or rename: a Notes client refused (403 SCOPE_INSUFFICIENT with
// `notes_refusal`) before the vault is looked at; the vault and key; the page named by
// `path_or_id` written through the one page write, so that under its lock the request's
// If-Match is checked on the read, its secrets are opened for `edit`, and the new body is sealed
// (a page of the memory folder stamped with the caller). 200 with the page, its secrets open;
// 204 when it went to the trash.
HttpResponse write_secret_edit(ApiRequest& req, const AuthInfo& auth, std::string_view path_or_id,
                               std::string_view notes_refusal, const SecretEdit& edit);

}  // namespace sorvel
