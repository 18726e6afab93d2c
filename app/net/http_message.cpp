/*
 * Checks requests before they are sent and answers small lookups about responses.
 * check_request_form looks at the method first, then at each header's name and value, and stops at
 * the first bad one; its failures are built by refused. is_loopback_host decides from the text of
 * a host alone, with no name lookup, so it can run before a socket exists. status_line builds on
 * reason_phrase and fills in a placeholder where the table has no entry. Nothing here keeps state
 * between calls.
 */
#include <algorithm>
#include <charconv>
#include <utility>

#include "app/net/http_client.h"
#include "app/net/http_rules.h"
#include "core/util/ascii.h"

namespace sorvel::net {
namespace {

// The token characters of header names and methods.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Control bytes other than the tab would end the header line or smuggle in another one.
bool is_header_value(std::string_view v) {
  // The bytes must be read as unsigned: with a signed char, UTF-8 bytes such as 0xC3 would be
  // negative, compare below 0x20 and be refused.
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (core::ascii_iequals(host, "localhost") || host == "[::1]") return true;
  // This prefix test alone would let a name like "127.0.0.1.example.invalid" through, so the loop
  // below checks every part.
  if (!host.starts_with("127.")) return false;
  // A dotted quad whose first part is 127.
  int parts = 0;
  for (std::string_view rest = host; !rest.empty();) {
    const std::size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops at the first non-digit without an error, so comparing `end` with the part's
    // end is what refuses "1a".
    if (part.empty() || part.size() > 3 || ec != std::errc{} || end != part.data() + part.size() ||
        value > 255)
      return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
    // A dot at the very end leaves nothing to read. Without this line "127.0.0.1." would leave the
    // loop with four parts and pass.
    if (rest.empty()) return false;
  }
  // "127.1" counts two parts and "127.0.0.0.1" five, so both are refused.
  return parts == 4;
}

HttpError refused(std::string message) {
  return {HttpError::Kind::Refused, std::move(message), false};
}

std::expected<void, HttpError> check_request_form(const HttpRequest& request) {
  // all_of is true for an empty range, so it is is_token that refuses an empty method. Digits and
  // symbols are allowed: "M-SEARCH" passes, "get" does not.
  if (!is_token(request.method) || !std::all_of(request.method.begin(), request.method.end(),
                                                [](char ch) { return ch < 'a' || ch > 'z'; }))
    return std::unexpected(refused("invalid method"));
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) return std::unexpected(refused("invalid header name"));
    if (!is_header_value(value)) return std::unexpected(refused("invalid header value"));
  }
  return {};
}

namespace {

// Not sorted: 103 and 425 stand at the end, so a lookup has to scan the whole table and can't use
// a binary search.
constexpr std::pair<long, std::string_view> kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
    {103, "Early Hints"},
    {425, "Too Early"},
};

}  // namespace

// Names match without regard to ASCII case, and the first match wins when a name is repeated. The
// view points into this response, so it must not outlive it or a change to its headers. A header
// without a value gives an empty view, a missing one nullopt.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (core::ascii_iequals(k, name)) return std::string_view(v);
  return std::nullopt;
}

// An empty view means the code is not in the table.
std::string_view reason_phrase(long status) {
  for (const auto& [code, text] : kReasons)
    if (code == status) return text;
  return {};
}

// 404 gives "404 Not Found" and 599 gives "599 <unknown status code>".
std::string status_line(long status) {
  std::string_view reason = reason_phrase(status);
  return std::to_string(status) + " " +
         std::string(reason.empty() ? "<unknown status code>" : reason);
}

}  // namespace sorvel::net
