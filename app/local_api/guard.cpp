/*
 * Lets a request through only when its host is a loopback name and its Origin, if there is one,
 * has an extension's scheme.
 */
#include "app/local_api/guard.h"

#include <string>

#include "core/util/ascii.h"

namespace sorvel {

bool is_allowed_host(std::string_view h) {
  std::string_view name;
  if (h.starts_with("[")) {
    // In "[::1]:9315" the bracket closes at index 4, giving "::1"; empty brackets close at 1 and
    // are refused.
    std::size_t close = h.find(']', 1);
    if (close == std::string_view::npos || close == 1) return false;
    name = h.substr(1, close - 1);
  } else {
    // A bare "::1" is cut at its first colon, leaves no name and is refused.
    name = h.substr(0, h.find(':'));
    if (name.empty()) return false;
  }
  const std::string lower = core::ascii_lower(name);
  return lower == "localhost" || lower == "127.0.0.1" || lower == "::1";
}

std::optional<HttpResponse> origin_guard(const HttpRequest& req) {
  std::string_view host;
  const std::string* header = req.header("host");
  if (header != nullptr && is_visible_ascii(*header))
    host = *header;
  else
    host = req.authority;
  bool ok = is_allowed_host(host);
  // A header sent empty still counts as present, and fails.
  if (const std::string* origin = req.header("origin")) {
    ok = ok && is_visible_ascii(*origin) &&
         (origin->starts_with("chrome-extension://") || origin->starts_with("moz-extension://") ||
          origin->starts_with("safari-web-extension://"));
  }
  if (ok) return std::nullopt;
  return HttpResponse::empty(403);
}

}  // namespace sorvel
