#pragma once
// What a local API request does, as the access log, the policy check, the secret-read limiter
// and the approval broker see it: its operation ("page.read", "secret.write", ..., "other")
// from the method and the raw path, and the targets derived from the path. Pure functions.

#include <optional>
#include <string>
#include <string_view>

#include "app/token/token.h"

namespace sorvel {

// `method` as sent (compared case-sensitively); `path` as received, not decoded, no query.
std::string_view classify_operation(std::string_view method, std::string_view path);
// The decoded path ("%" escapes; the path as received when they decode to no UTF-8).
std::string decoded_request_path(std::string_view path);
// What an approval and a standing grant name: the page reference of a page route, the rest of a
// browser-login path, "passkeys/<rp id>", else the whole decoded path.
std::string approval_target(std::string_view path);
// What the policy judges: the approval target with page-route suffixes dropped and the memory
// routes as "memory/<namespace>".
std::string policy_target(std::string_view approval_target);
// The operations that read or use secrets, for a Secrets client only.
bool touches_secrets(std::string_view operation, ClientScope scope);
// touches_secrets, while `secret_access_mode` is exactly "approve".
bool needs_approval(std::string_view operation, ClientScope scope,
                    const std::optional<std::string>& secret_access_mode);

}  // namespace sorvel
