#include <cstdlib>

#include "app/client/api_connection.h"
#include "core/util/utf8.h"

namespace sorvel::cli {

std::optional<std::string_view> utf8_environment_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !core::is_valid_utf8(v)) return std::nullopt;
  return std::string_view(v);
}

std::optional<std::uint16_t> parse_api_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> api_port_from_environment() {
  auto text = utf8_environment_value("SORVEL_API_PORT");
  return text ? parse_api_port(*text) : std::nullopt;
}

std::optional<ApiConnection> api_connection_from_environment() {
  auto token = utf8_environment_value("SORVEL_API_TOKEN");
  if (!token) return std::nullopt;
  return ApiConnection{core::SecretString(*token), api_port_from_environment().value_or(9315)};
}

}  // namespace sorvel::cli
