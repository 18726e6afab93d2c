/*
 * Signs and sends requests to the sync service and turns its replies into typed results. The
 * operations hand their path and body text to send, which checks the address, signs, and makes the
 * blocking request; non-2xx replies then go through reply_error. The client itself changes nothing
 * between calls. The one piece of state outside it is the calling thread's stop token, which
 * ScopedRequestStop sets and send reads.
 */
#include "app/sync/v2/api_client.h"

#include <cstdlib>
#include <limits>

#include "core/util/json.h"
#include "core/util/record.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace {

using core::SyncError;
using core::SyncResult;
using nlohmann::json;
using nlohmann::ordered_json;

// One token per thread, so stopping the requests of one thread leaves calls on other threads
// alone. The default token has no stop source and never asks for a stop.
thread_local std::stop_token current_stop;

constexpr std::string_view kJson = "application/json";

std::string body_text(const net::HttpResponse& r) { return core::utf8_lossy(r.body); }

// Returns JSON text, ready to be joined into a body: the key abc gives "abc" with its quotes, a
// missing key the bare word null, so the member is present in both cases.
std::string signing_key_json(const std::optional<std::string>& key) {
  return key ? core::dump_compact(json(*key)) : "null";
}

}  // namespace

// The token in force before is kept and put back on destruction, so scopes can nest. They must end
// in reverse order, on the thread that opened them.
ScopedRequestStop::ScopedRequestStop(std::stop_token stop) : previous_(current_stop) {
  current_stop = std::move(stop);
}
ScopedRequestStop::~ScopedRequestStop() { current_stop = std::move(previous_); }

// The static is built on the first call, once even when several threads call together, and the
// reference stays valid for the rest of the program's run.
const core::RecordSchema& SyncDeviceInfo::record_schema() {
  using core::field;
  static const core::RecordSchema s{"struct SyncDeviceInfo",
                                    {field<&SyncDeviceInfo::device_id>("device_id"),
                                     field<&SyncDeviceInfo::name>("name"),
                                     field<&SyncDeviceInfo::platform>("platform"),
                                     field<&SyncDeviceInfo::sync_version>("sync_version"),
                                     field<&SyncDeviceInfo::last_seen>("last_seen")},
                                    true};
  return s;
}

const core::RecordSchema& SyncStatusResponse::record_schema() {
  using core::field;
  static const core::RecordSchema s{
      "struct SyncStatusResponse",
      {field<&SyncStatusResponse::group_id>("group_id"),
       field<&SyncStatusResponse::current_version>("current_version"),
       field<&SyncStatusResponse::latest_snapshot_version>("latest_snapshot_version"),
       field<&SyncStatusResponse::devices>("devices")},
      true};
  return s;
}

const core::RecordSchema& RegisterResponse::record_schema() {
  using core::field;
  static const core::RecordSchema s{"struct RegisterResponse",
                                    {field<&RegisterResponse::group_id>("group_id"),
                                     field<&RegisterResponse::device_id>("device_id"),
                                     field<&RegisterResponse::current_version>("current_version")},
                                    true};
  return s;
}

const core::RecordSchema& RegisterPendingResponse::record_schema() {
  using core::field;
  static const core::RecordSchema s{
      "struct RegisterPendingResponse",
      {field<&RegisterPendingResponse::pending_device_id>("pending_device_id"),
       field<&RegisterPendingResponse::email_hint>("email_hint")},
      true};
  return s;
}

std::optional<std::int64_t> i64_member(const json& o, std::string_view key) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  // Unsigned is tested first because the JSON library counts unsigned numbers as integers too.
  // Read straight as signed, 9223372036854775808 would turn negative; here it gives none, while
  // 9223372036854775807 passes. A float such as 5.0 matches neither test and gives none.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

std::string status_text(const net::HttpResponse& reply) {
  return net::status_line(reply.status) + ": " + body_text(reply);
}

// Callers depend on the kind and the text: status() looks for DeviceNotRegistered, and recognises
// a 404 by the code that status_text puts first, so changing that layout would break it.
SyncError reply_error(const net::HttpResponse& reply) {
  if (reply.status == 401) return SyncError::auth_failed(body_text(reply));
  if (reply.status == 403) return SyncError::device_not_registered();
  return SyncError::other(status_text(reply));
}

std::string device_name() {
  for (const char* var : {"HOSTNAME", "COMPUTERNAME"}) {
    const char* v = std::getenv(var);
    // The name ends up in a JSON body, which has to be UTF-8, so a value that is not is passed
    // over and the next variable tried.
    if (v != nullptr && core::is_valid_utf8(v)) return v;
  }
  return "Sorvel Desktop";
}

// Paths begin with "/", so the slashes at the end of the base are dropped to avoid a doubled one.
// A base ending in "//" loses both.
SyncApiClient::SyncApiClient(std::string_view base_url, IdentityHandle identity,
                             SyncClientOptions options)
    : identity_(std::move(identity)), options_(options) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  base_url_ = std::string(base_url);
}

SyncResult<net::HttpResponse> SyncApiClient::send(std::string_view method, std::string_view path,
                                                  std::string_view body,
                                                  std::string_view content_type, SigningRoad road,
                                                  std::size_t max_body) const {
  net::HttpOptions o;
  o.allowed = options_.allow_loopback_http ? net::AllowedAddresses::HttpsOrLoopbackHttp
                                           : net::AllowedAddresses::HttpsOnly;
  o.total_timeout = options_.request_timeout;
  o.max_body_bytes = max_body;
  // The token is read at the time of the call on the calling thread, so a ScopedRequestStop must
  // be open around the call; one open only while the client was constructed has no effect.
  o.stop = current_stop;
  const std::string url = base_url_ + std::string(path);
  // The address is checked before anything is signed: the credential goes nowhere else.
  if (auto allowed = net::check_address(url, o.allowed); !allowed)
    return std::unexpected(SyncError::http(allowed.error().message));
  // The signature is made over the path without the base URL and over the body as passed in, so
  // neither may be altered between here and the request.
  auto headers = road == SigningRoad::Hmac ? identity_->hmac_signed_headers(method, path, body)
                                           : identity_->signed_headers(method, path, body);
  if (!headers) return std::unexpected(headers.error());
  net::HttpRequest req;
  req.method = std::string(method);
  req.url = url;
  req.headers = std::move(*headers);
  if (!content_type.empty()) req.headers.emplace_back("Content-Type", std::string(content_type));
  req.body = body;
  auto r = net::http_request(req, o);
  // The header values carry the credential, so they are overwritten as soon as the request is
  // over, before the result is looked at; a failed request is covered too.
  for (auto& [name, value] : req.headers) core::secure_zero(value.data(), value.size());
  if (!r) return std::unexpected(SyncError::http(r.error().message));
  return std::move(*r);
}

SyncResult<std::int64_t> SyncApiClient::notify(std::int64_t version, std::string_view bundle_type) {
  ordered_json b = ordered_json::object();
  b["group_id"] = "";
  b["device_id"] = identity_->device_id();
  b["version"] = version;
  b["bundle_type"] = std::string(bundle_type);
  // The body is dumped once, so the text that is signed and the text that is sent are the same.
  auto r = send("POST", "/api/v2/sync/notify", core::dump_compact(b), kJson);
  if (!r) return std::unexpected(r.error());
  if (!is_success(*r)) return std::unexpected(reply_error(*r));
  auto v = core::parse_json(r->body);
  if (!v) return std::unexpected(SyncError::http("error decoding response body: " + v.error().message));
  // The reply must be JSON, but its version is optional. With 7 sent, a reply of {} gives 7 and
  // {"version":9} gives 9; a version that is text or out of range also falls back to 7.
  return i64_member(*v, "version").value_or(version);
}

SyncResult<void> SyncApiClient::ack(std::int64_t version) {
  ordered_json b = ordered_json::object();
  b["version"] = version;
  return send_json_expecting_success("POST", "/api/v2/sync/ack", core::dump_compact(b));
}

SyncResult<std::optional<SyncStatusResponse>> SyncApiClient::status() {
  auto r = send("GET", "/api/v2/sync/status", "", "");
  if (!r) return std::unexpected(r.error());
  if (is_success(*r)) {
    auto s = decode_reply<SyncStatusResponse>(*r, "status parse error: ");
    if (!s) return std::unexpected(s.error());
    return std::optional<SyncStatusResponse>(std::move(*s));
  }
  SyncError e = reply_error(*r);
  // A 404 has no kind of its own, so it is found by its text: "404 Not Found: gone" starts with
  // "404 ". Transport and signing failures have returned earlier and are never mistaken for an
  // unknown device.
  if (e.kind == SyncError::Kind::DeviceNotRegistered ||
      (e.kind == SyncError::Kind::Other && e.detail.size() >= 4 && e.detail.starts_with("404 ")))
    return std::optional<SyncStatusResponse>{};
  return std::unexpected(std::move(e));
}

SyncResult<void> SyncApiClient::send_json_expecting_success(std::string_view method,
                                                            std::string_view path,
                                                            std::string_view body) const {
  // The reply body is not parsed, so a 2xx with an empty or non-JSON body is still a success.
  auto r = send(method, path, body, kJson);
  if (!r) return std::unexpected(r.error());
  if (!is_success(*r)) return std::unexpected(reply_error(*r));
  return {};
}

SyncResult<RegisterOutcome> SyncApiClient::register_device(
    std::string_view name, std::string_view platform, std::string_view vault_id,
    const std::optional<std::string>& public_key) const {
  // Joined by hand with the members in a fixed order. Each string value goes through the JSON
  // writer, so a quote or backslash in a device name is escaped and cannot break the body.
  const std::string body = "{\"device_id\":" + core::dump_compact(json(identity_->device_id())) +
                           ",\"vault_id\":" + core::dump_compact(json(std::string(vault_id))) +
                           ",\"name\":" + core::dump_compact(json(std::string(name))) +
                           ",\"platform\":" + core::dump_compact(json(std::string(platform))) +
                           ",\"signing_key\":" + signing_key_json(public_key) + "}";
  // The road is named because the default is Auto, which would leave the choice of signature to
  // the identity. The public key being registered travels in this very body.
  auto r = send("POST", "/api/v2/devices/register", body, kJson, SigningRoad::Hmac);
  if (!r) return std::unexpected(r.error());
  if (!is_success(*r)) return std::unexpected(reply_error(*r));
  // A 202 also counts as success, so it has to be picked out before the general decoding: its
  // record has a pending id and an e-mail hint where the other has a group and a version.
  if (r->status == 202) {
    auto p = decode_reply<RegisterPendingResponse>(*r, "register parse error: ");
    if (!p) return std::unexpected(p.error());
    return RegisterOutcome(std::move(*p));
  }
  auto d = decode_reply<RegisterResponse>(*r, "register parse error: ");
  if (!d) return std::unexpected(d.error());
  return RegisterOutcome(std::move(*d));
}

SyncResult<RegisterResponse> SyncApiClient::verify_device(
    std::string_view pending_device_id, std::string_view code,
    const std::optional<std::string>& public_key) const {
  const std::string body =
      "{\"pending_device_id\":" + core::dump_compact(json(std::string(pending_device_id))) +
      ",\"code\":" + core::dump_compact(json(std::string(code))) +
      ",\"signing_key\":" + signing_key_json(public_key) + "}";
  auto r = send("POST", "/api/v2/devices/verify", body, kJson, SigningRoad::Hmac);
  if (!r) return std::unexpected(r.error());
  if (!is_success(*r)) return std::unexpected(reply_error(*r));
  // No status is singled out here, unlike in register_device: whatever 2xx comes back must read as
  // a finished registration, or the call fails with a parse error.
  return decode_reply<RegisterResponse>(*r, "verify parse error: ");
}

}  // namespace sorvel
