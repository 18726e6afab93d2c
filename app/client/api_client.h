#pragma once
// The blocking client of the local API on 127.0.0.1 used by the command line (and, for judging
// replies, by the MCP tools), on the loopback form of the HTTP client
// (app/net/loopback_http.h): one fresh connection per request, 30 seconds for the whole
// exchange, the bearer token on every request, compact JSON bodies with their members in the
// order the caller built them. A reply is either its JSON value (members in the reply's order)
// or one complete message text for the user.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/net/http_client.h"
#include "core/util/encoding.h"
#include "core/util/secret.h"

namespace sorvel::cli {

using core::percent_encode_component;

struct ApiConnection {
  core::SecretString token;
  std::uint16_t port = 9315;
};

using ApiResult = std::expected<nlohmann::ordered_json, std::string>;

// `path` is the request path with its query, every value already encoded with
// percent_encode_component; it is sent as built.
ApiResult api_get(const ApiConnection& api, std::string_view path);
ApiResult api_post_json(const ApiConnection& api, std::string_view path,
                        const nlohmann::ordered_json& body);
ApiResult api_put_json(const ApiConnection& api, std::string_view path,
                       const nlohmann::ordered_json& body);
// `method` is "POST" or "PUT"; `if_match` goes out unchanged as If-Match when given.
ApiResult api_send_json(const ApiConnection& api, std::string_view method, std::string_view path,
                        const nlohmann::ordered_json& body,
                        std::optional<std::string_view> if_match = std::nullopt);
// A 204 answer is {"deleted": true}.
ApiResult api_delete(const ApiConnection& api, std::string_view path);

// Judges a reply that arrived whole: 2xx gives its JSON ("Parse failed: {}" when it is none,
// an empty body included); any other status "API error {status}[: {trimmed body}]", and a 401
// adds advice naming the refused token by its hint when `token` is given.
ApiResult api_error_message(const net::HttpResponse& reply,
                            std::optional<std::string_view> token = std::nullopt);
// The outcome of one exchange: a failure before the reply's head is "Request failed: {}", one
// while its body was read "Reading the response failed: {}", else api_error_message.
ApiResult judge_api_reply(const std::expected<net::HttpResponse, net::HttpError>& reply,
                          std::optional<std::string_view> token = std::nullopt);

// The options every request to the local API is sent with: loopback only, 30 s in all, the
// path as built.
net::HttpOptions local_api_http_options();

}  // namespace sorvel::cli
