#pragma once
// The program's one HTTP client (libcurl): the updater, hosted sync, sharing, the breach check
// and the embedding server all send through `http_request`; the local API's own clients
// (command line, MCP) send the same requests through its loopback form, `loopback_http_request`
// (loopback_http.h), which needs no library. One call is one blocking exchange on the calling thread (callers off the async
// runtime run it on the blocking pool); the client keeps no threads, no state and no
// connections between calls.
//
// Nothing is sent unless the address passes the call's `AllowedAddresses`, every header name is
// a token and every header value is free of control characters ("invalid header value"): such
// a call fails as `Refused`. Failures are values; their texts are for the callers' own error
// types ("HTTP error: {}", "Request failed: {}", ...).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvel::net {

// Which addresses a call may reach. A loopback host is "localhost", an address in 127.0.0.0/8
// or "[::1]"; nothing else counts as one, whatever it resolves to.
enum class AllowedAddresses {
  HttpsOnly,            // the hosted services
  HttpsOrLoopbackHttp,  // the same, plus plain http to a loopback host (tests' local stand-ins)
  LoopbackOnly,         // http or https to a loopback host only (clients of the local API)
  HttpOrHttps,          // any http or https address (a server the user names, such as embeddings)
};

struct HttpRequest {
  std::string method = "GET";  // upper-case token: GET, POST, PUT, DELETE, HEAD, ...
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order, values as given
  std::string_view body;  // sent as is; POST, PUT and PATCH always carry a length (0 when empty)
};

struct HttpOptions {
  AllowedAddresses allowed = AllowedAddresses::HttpsOnly;
  // Time limits; zero means none. `total` bounds the whole exchange; `head` runs from the start
  // until the answer's status and headers have arrived, `body` from then until the body ended.
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds total_timeout{0};
  std::chrono::milliseconds head_timeout{0};
  std::chrono::milliseconds body_timeout{0};
  std::size_t max_body_bytes = std::size_t{16} << 20;
  bool path_as_is = false;  // send "." and ".." segments as built instead of resolving them
  // Redirects followed (GET and HEAD only), each target checked like the first address; 0 gives
  // the 3xx answer itself.
  int max_redirects = 0;
  // Called as body bytes arrive, with the announced length (0 when unknown).
  std::function<void(std::uint64_t received, std::uint64_t total)> on_progress;
  // A stop request ends the exchange within a fifth of a second ("the request was cancelled"),
  // before anything is sent when it came first.
  std::stop_token stop;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final answer, in order
  std::string body;

  // The first header of this name (ASCII case ignored), its value trimmed.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpError {
  enum class Kind {
    Refused,   // nothing sent: address, method or header not allowed, or no valid URL
    Request,   // the request failed or its answer's head did not arrive (connection, TLS, time)
    Body,      // the head arrived but not the whole body (connection cut, time limit)
    TooLarge,  // the body passed `max_body_bytes`
  };
  Kind kind;
  std::string message;
  bool timed_out = false;
};

std::expected<HttpResponse, HttpError> http_request(const HttpRequest& request,
                                                    const HttpOptions& options = {});

// The address rule alone, for a caller that words its own refusal before sending anything.
std::expected<void, HttpError> check_address(std::string_view url, AllowedAddresses allowed);

// The standard reason phrase of a status ("Not Found"), empty when it has none; and the status
// as messages write it: "404 Not Found", "599 <unknown status code>".
std::string_view reason_phrase(long status);
std::string status_line(long status);

}  // namespace sorvel::net
