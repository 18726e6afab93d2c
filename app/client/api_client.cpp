/*
 * Each call wrapper hands its method, path and optional body to one shared sender, which builds
 * the loopback URL and the bearer header, runs the blocking exchange and wipes the header
 * afterwards. The outcome then passes through two judges: the first sorts transport failures from
 * replies, the second turns a reply's status and body into JSON or a message. No state survives
 * between calls, so the connection passed in is all that a request depends on.
 */
#include "app/client/api_client.h"

#include <chrono>
#include <utility>
#include <vector>

#include "app/net/loopback_http.h"
#include "app/token/token.h"

namespace sorvel::cli {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns a view into the caller's text, so that text must outlive the result. Text of blanks
// alone comes back empty, which lets the error message leave out its ": " part.
std::string_view trim_blank(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::expected<net::HttpResponse, net::HttpError> send(const ApiConnection& api,
                                                      std::string_view method,
                                                      std::string_view path,
                                                      const nlohmann::ordered_json* body,
                                                      std::optional<std::string_view> if_match) {
  net::HttpRequest request;
  request.method = std::string(method);
  request.url = "http://127.0.0.1:" + std::to_string(api.port) + std::string(path);
  std::string authorization;
  // Room for "Bearer " (7 characters) and the token is taken in one go; growing the string in
  // steps would leave pieces of the token behind in released buffers.
  authorization.reserve(7 + api.token.size());
  authorization.append("Bearer ").append(api.token.view());
  // This header has to stay the first one added, since the wipe after the exchange finds it
  // through headers.front().
  request.headers.emplace_back("Authorization", std::move(authorization));
  std::string text;
  if (body) {
    text = body->dump();
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = text;
  }
  if (if_match) request.headers.emplace_back("If-Match", std::string(*if_match));
  auto reply = net::loopback_http_request(request, local_api_http_options());
  // The header copy holds the token too.
  std::string& held = request.headers.front().second;
  // Wiping by capacity covers the whole buffer and not just the characters in use. It has to come
  // after the exchange, which still reads the header.
  core::secure_zero(held.data(), held.capacity());
  return reply;
}

}  // namespace

net::HttpOptions local_api_http_options() {
  net::HttpOptions options;
  options.allowed = net::AllowedAddresses::LoopbackOnly;
  options.total_timeout = std::chrono::seconds(30);
  options.path_as_is = true;
  // 256 << 20 is 268,435,456 bytes, or 256 MiB.
  options.max_body_bytes = std::size_t{256} << 20;
  return options;
}

ApiResult api_error_message(const net::HttpResponse& reply, std::optional<std::string_view> token) {
  if (reply.status >= 200 && reply.status <= 299) {
    try {
      return nlohmann::ordered_json::parse(reply.body);
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(std::string("Parse failed: ") + e.what());
    }
  }
  std::string message = "API error " + net::status_line(reply.status);
  std::string_view body = trim_blank(reply.body);
  // A blank body adds nothing, so a 500 without text ends right after its status line.
  if (!body.empty()) message += ": " + std::string(body);
  if (reply.status == 401) {
    // The request wrappers here pass no token, so their 401 messages use the general sentence; the
    // hint appears just for callers that judge a reply with the token in hand.
    std::string sentence =
        token ? "Token " + token_hint(*token) + " is not one the vault open in Sorvel knows"
              : std::string("The token this tool was given is not one the vault open in Sorvel knows");
    message += ". " + sentence +
               ". Run `sorvel mcp doctor` to see which config file holds a stale token, or "
               "`sorvel mcp install <client>` to issue a fresh shared one";
  }
  return std::unexpected(std::move(message));
}

ApiResult judge_api_reply(const std::expected<net::HttpResponse, net::HttpError>& reply,
                          std::optional<std::string_view> token) {
  if (!reply) {
    const auto& e = reply.error();
    if (e.kind == net::HttpError::Kind::Body || e.kind == net::HttpError::Kind::TooLarge)
      return std::unexpected("Reading the response failed: " + e.message);
    return std::unexpected("Request failed: " + e.message);
  }
  return api_error_message(*reply, token);
}

ApiResult api_get(const ApiConnection& api, std::string_view path) {
  return judge_api_reply(send(api, "GET", path, nullptr, std::nullopt));
}

ApiResult api_post_json(const ApiConnection& api, std::string_view path,
                        const nlohmann::ordered_json& body) {
  return judge_api_reply(send(api, "POST", path, &body, std::nullopt));
}

ApiResult api_put_json(const ApiConnection& api, std::string_view path,
                       const nlohmann::ordered_json& body) {
  return judge_api_reply(send(api, "PUT", path, &body, std::nullopt));
}

ApiResult api_send_json(const ApiConnection& api, std::string_view method, std::string_view path,
                        const nlohmann::ordered_json& body, std::optional<std::string_view> if_match) {
  return judge_api_reply(send(api, method, path, &body, if_match));
}

ApiResult api_delete(const ApiConnection& api, std::string_view path) {
  auto reply = send(api, "DELETE", path, nullptr, std::nullopt);
  // This has to be caught before judging: a 204 has no body, and the 2xx branch would report the
  // empty text as a parse failure.
  if (reply && reply->status == 204) return nlohmann::ordered_json{{"deleted", true}};
  return judge_api_reply(reply);
}

}  // namespace sorvel::cli
