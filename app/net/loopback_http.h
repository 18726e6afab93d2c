#pragma once
// The exchange of `http_request` for a plain-http address on this machine, without the HTTP
// library: the local API's own clients (command line, MCP) send through it, so a command-line
// run loads nothing for its requests. It takes the same requests and options and gives the same
// answers and failure kinds, and for the failures those clients meet (no server, a cut or
// silent one, a body too large) texts in the library's words; the answer is read by the HTTP
// parser the local API's server uses.
//
// The address must be "http://", a loopback host ("localhost", an address in 127.0.0.0/8 or
// "[::1]") with an optional port, and a path, allowed by the options' rule. The path goes out as
// built, so `path_as_is` must be set, and redirects are not followed (`max_redirects` 0);
// anything else is Refused with nothing sent.

#include <expected>

#include "app/net/http_client.h"

namespace sorvel::net {

std::expected<HttpResponse, HttpError> loopback_http_request(const HttpRequest& request,
                                                             const HttpOptions& options);

}  // namespace sorvel::net
