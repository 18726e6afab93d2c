#include "app/sync/v2/account_link.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/util/encoding.h"
#include "core/util/json.h"
#include "core/util/random.h"

namespace sorvel {
namespace {

using core::SyncError;
using core::SyncResult;
using nlohmann::ordered_json;

std::atomic<bool> g_loopback_http{false};

std::string trimmed_base(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

struct LinkReply {
  long status = 0;
  ordered_json body;
};

// The unsigned JSON POST of both link calls, with the reply decoded as JSON whatever its status.
// `sent` tells a sending failure ("network error: ") from an unusable reply ("invalid response: ").
SyncResult<LinkReply> post_link(std::string_view server_url, std::string_view path, const ordered_json& body,
                                const SyncClientOptions& options, bool& sent) {
  sent = false;
  net::HttpRequest req;
  req.method = "POST";
  req.url = trimmed_base(server_url) + std::string(path);
  req.headers = {{"Content-Type", "application/json"}};
  const std::string text = core::dump_compact(body);
  req.body = text;
  net::HttpOptions o;
  o.allowed = options.allow_loopback_http ? net::AllowedAddresses::HttpsOrLoopbackHttp
                                          : net::AllowedAddresses::HttpsOnly;
  o.max_body_bytes = SyncApiClient::kMaxReplyBytes;
  auto r = net::http_request(req, o);
  if (!r) {
    if (r.error().kind == net::HttpError::Kind::Body || r.error().kind == net::HttpError::Kind::TooLarge) {
      sent = true;
      return std::unexpected(SyncError::other("invalid response: " + r.error().message));
    }
    return std::unexpected(SyncError::other("network error: " + r.error().message));
  }
  sent = true;
  auto decoded = core::parse_ordered_json(r->body);
  if (!decoded) return std::unexpected(SyncError::other("invalid response: " + decoded.error().message));
  return LinkReply{r->status, std::move(*decoded)};
}

// A refusal's text: the reply's `error` string, else its `message` string, else `fallback`.
std::string refusal_text(const ordered_json& reply, std::string_view fallback) {
  if (reply.is_object()) {
    for (const char* key : {"error", "message"}) {
      auto it = reply.find(key);
      if (it != reply.end() && it->is_string()) return it->get<std::string>();
    }
  }
  return std::string(fallback);
}

ordered_json member_or_null(const ordered_json& reply, const char* key) {
  if (!reply.is_object()) return nullptr;
  auto it = reply.find(key);
  return it == reply.end() ? ordered_json() : *it;
}

}  // namespace

std::string new_device_id() {
  std::array<std::uint8_t, 16> bytes{};
  if (!core::fill_random(bytes)) {
    std::fputs("system RNG failure is unrecoverable\n", stderr);
    std::abort();
  }
  return core::hex_encode(bytes);
}

SyncClientOptions account_link_options() {
  SyncClientOptions o;
  o.allow_loopback_http = g_loopback_http.load();
  return o;
}

void allow_loopback_http_for_account_link(bool allow) { g_loopback_http.store(allow); }

SyncResult<std::string> account_link(std::string_view email, std::string_view server_url,
                                     const SyncClientOptions& options) {
  const std::string device_id = new_device_id();
  ordered_json body = ordered_json::object();
  body["email"] = std::string(email);
  body["device_id"] = device_id;
  body["device_name"] = device_name();
  body["platform"] = "linux";
  bool sent = false;
  auto reply = post_link(server_url, "/api/v2/account/link", body, options, sent);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected(SyncError::other(refusal_text(reply->body, "account link failed")));
  ordered_json out = ordered_json::object();
  out["pending_id"] = member_or_null(reply->body, "pending_id");
  out["email_hint"] = member_or_null(reply->body, "email_hint");
  out["device_id"] = device_id;
  return core::dump_compact(out);
}

SyncResult<std::string> account_link_verify(CredentialStore& store, std::string_view pending_id,
                                            std::string_view code, std::string_view server_url,
                                            std::string_view device_id, const SyncClientOptions& options) {
  std::string public_key;
  {
    auto created = create_signing_identity(store, "", device_id);
    if (!created) return std::unexpected(created.error());
    public_key = std::move(created->public_key);
  }
  auto forget_key = [&] { (void)delete_keyring_entry(store, device_key_entry(device_id)); };
  ordered_json body = ordered_json::object();
  body["pending_id"] = std::string(pending_id);
  body["code"] = std::string(code);
  body["signing_key"] = public_key;
  bool sent = false;
  auto reply = post_link(server_url, "/api/v2/account/link/verify", body, options, sent);
  if (!reply) {
    if (!sent) forget_key();
    return std::unexpected(reply.error());
  }
  if (reply->status < 200 || reply->status > 299) {
    forget_key();
    return std::unexpected(SyncError::other(refusal_text(reply->body, "verification failed")));
  }
  return core::dump_compact(reply->body);
}

}  // namespace sorvel
