/*
 * Reads the connection settings that come from environment variables and checks them strictly. A
 * port passes through one digit parser, whose refusal becomes either a message or, when a whole
 * connection is asked for, no connection.
 */
#include <cstdlib>

#include "app/client/api_connection.h"
#include "app/local_api/mcp_entry.h"
#include "app/terminal/output.h"
#include "core/util/utf8.h"

namespace sorvel::cli {

std::optional<std::string_view> utf8_environment_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !core::is_valid_utf8(v)) return std::nullopt;
  // The view points into the process environment, so it holds until that variable is changed or
  // removed.
  return std::string_view(v);
}

std::optional<std::uint16_t> parse_api_port(std::string_view text) {
  // One sign at most is dropped: "+8080" passes, while in "++80" the second plus fails the digit
  // test.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps the value at 65535 or less before the next multiplication, so
    // long input cannot overflow. "65536" stops here at its last digit.
    if (value > 65535) return std::nullopt;
  }
  // "0" and "000" are digits throughout, yet not a usable port.
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::expected<std::optional<std::uint16_t>, std::string> api_port_setting(const char* value) {
  if (value == nullptr) return std::nullopt;
  // A port typed wrong would send the token to whatever listens on the default one.
  auto port = core::is_valid_utf8(value) ? parse_api_port(value) : std::nullopt;
  if (!port) return std::unexpected("SORVEL_API_PORT '" + terminal_safe(value) + "' is not a port (1-65535)");
  return port;
}

std::expected<std::optional<std::uint16_t>, std::string> api_port_from_environment() {
  return api_port_setting(std::getenv("SORVEL_API_PORT"));
}

std::optional<ApiConnection> api_connection_from_environment() {
  auto token = utf8_environment_value("SORVEL_API_TOKEN");
  auto port = api_port_from_environment();
  // An empty token variable still counts as set; just an unset one, or one that is not UTF-8, ends
  // here along with a bad port.
  if (!token || !port) return std::nullopt;
  return ApiConnection{core::SecretString(*token), port->value_or(kDefaultApiPort)};
}

}  // namespace sorvel::cli
