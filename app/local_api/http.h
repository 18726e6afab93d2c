#pragma once
// The local API's own request and response values, as the server hands them to the router and
// takes them back. No server library shows through: routes build these and nothing else.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/awaitable.h"

namespace sorvel {

struct HttpHeader {
  std::string name;  // as sent
  std::string value;
};

struct HttpRequest {
  std::string method;     // as sent, such as "GET"
  std::string target;     // the request target as received
  std::string path;       // its path, as received (not decoded), without the query
  std::string query;      // after the first "?", without it
  std::string authority;  // host and port of an absolute-form target, as received
  std::vector<HttpHeader> headers;
  std::string body;
  bool body_too_large = false;  // the body passed the 2,097,152-byte limit and was not kept
  // For a request whose body is still on the connection: reads it into `body` (or sets
  // `body_too_large`), once. The router calls it only for a request it hands to a handler,
  // after the bearer layer let it through, so a refused request's body is never read. False
  // when the connection failed before the body was whole.
  std::function<boost::asio::awaitable<bool>(HttpRequest&)> read_body;

  // The first header of that name (ASCII case-insensitive), or null.
  const std::string* header(std::string_view name) const;
};

// Splits a target into path, query and (for "scheme://authority/path") authority.
void split_target(std::string_view target, HttpRequest& out);

struct HttpResponse {
  std::uint16_t status = 200;
  std::vector<HttpHeader> headers;
  std::string body;

  const std::string* header(std::string_view name) const;
  void set_header(std::string_view name, std::string value);  // replaces one of that name

  // The plain-text form: the message as the body, "text/plain; charset=utf-8".
  static HttpResponse text(std::uint16_t status, std::string message);
  // A JSON body, "application/json".
  static HttpResponse json(std::uint16_t status, std::string json_text);
  // No body and no content type.
  static HttpResponse empty(std::uint16_t status);
};

// Only visible ASCII (32 to 126) and tab.
bool is_visible_ascii(std::string_view value);

}  // namespace sorvel
