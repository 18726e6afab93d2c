#pragma once
// The rules both HTTP exchanges of the program apply before sending anything (the library
// client of http_client.cpp and the loopback client of loopback_http.cpp): which hosts count as
// loopback, and which methods and header fields may go out.

#include <expected>
#include <string>
#include <string_view>

#include "app/net/http_client.h"

namespace sorvel::net {

// "localhost", "[::1]" or a dotted quad whose first part is 127.
bool is_loopback_host(std::string_view host);

// A failure of kind Refused: nothing was sent.
HttpError refused(std::string message);

// The method an upper-case token, every header name a token and every value free of control
// characters other than the tab; else Refused ("invalid method", "invalid header name",
// "invalid header value").
std::expected<void, HttpError> check_request_form(const HttpRequest& request);

}  // namespace sorvel::net
