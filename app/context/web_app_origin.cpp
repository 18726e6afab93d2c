/*
 * Picks the origin of the web application: the compiled-in one when the test value is null or
 * empty, otherwise the given value after three checks, or an error that names the variable and the
 * refused value.
 */
#include "app/context/web_app_origin.h"

#include <string_view>

#include "app/net/http_client.h"

namespace sorvel::context {

std::expected<WebAppOrigin, std::string> web_app_origin_for_process(const char* test_value) {
  if (test_value == nullptr || *test_value == '\0') return WebAppOrigin{std::string(kWebAppOrigin), false};
  const std::string_view v(test_value);
  const auto refused = [&] {
    return std::unexpected(std::string(kWebAppOriginTestVar) +
                           " must be a loopback origin such as http://127.0.0.1:8080, not " + std::string(v));
  };
  const std::size_t scheme_end = v.find("://");
  if (scheme_end == std::string_view::npos) return refused();
  // An origin only: scheme, host and port, with no path, query, fragment or credentials.
  const std::string_view rest = v.substr(scheme_end + 3);
  if (rest.find_first_of("/?#@\\") != std::string_view::npos) return refused();
  if (!net::check_address(v, net::AllowedAddresses::LoopbackOnly)) return refused();
  return WebAppOrigin{std::string(v), true};
}

}  // namespace sorvel::context
