#pragma once
// The outermost check of every local API request: the Host must name the loopback host, and an
// Origin, when sent, must be a browser extension's. A web page open in the user's browser can
// reach the loopback port; this keeps it (and DNS rebinding) out. Reads two headers and the
// target, never the body; a refusal is a bare 403.

#include <optional>
#include <string_view>

#include "app/local_api/http.h"

namespace sorvel {

// "localhost", "127.0.0.1" or "[::1]" (ASCII case ignored), with any port or none.
bool is_allowed_host(std::string_view host);

// None when the request may go on; otherwise the refusal (403, empty, no content type).
std::optional<HttpResponse> origin_guard(const HttpRequest& request);

}  // namespace sorvel
