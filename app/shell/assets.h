#pragma once
// Serving the embedded interface: a request path is looked up in the asset map and its brotli
// stream decoded; a path that is not in the map is answered with the entry page. HTML pages
// carry the content security policy of the application context.

#include <expected>
#include <string>
#include <string_view>

#include "app/context/app_context.h"

namespace sorvel::shell {

struct ServedAsset {
  std::string path;  // the asset actually served ("/index.html" for an unknown path)
  std::string mime;
  std::string body;
  std::string csp;  // empty unless the asset is an HTML page
};

// `request_path` may carry a query or fragment; "/" means the entry page.
std::expected<ServedAsset, std::string> serve_asset(const context::AppContext& ctx,
                                                    std::string_view request_path);

std::string_view mime_type_of(std::string_view path);

// Decodes one brotli stream, refusing output over `limit` bytes.
std::expected<std::string, std::string> brotli_decode(const std::uint8_t* data, std::size_t size,
                                                      std::size_t limit = 64u << 20);

}  // namespace sorvel::shell
