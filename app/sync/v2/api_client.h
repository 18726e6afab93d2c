#pragma once
// The signed client of the hosted sync service: every request carries the signed header set of
// the client's identity and goes to the base URL followed by its path, over HTTPS only (plain
// http to a loopback host only under the test option), with a 600-second limit. The sync calls
// of the service (status, acknowledgement, notification) and the device registration calls are
// its operations; the vault store calls are HostedBackend's (hosted.h).
//
// Calls block the calling thread: the commands run them on the blocking pool, the auto-sync
// task on its own thread, whose stop request ends a call in flight (ScopedRequestStop).

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/net/http_client.h"
#include "app/sync/v2/signing_identity.h"
#include "core/sync/sync_error.h"
#include "core/util/record.h"

namespace sorvel {

struct SyncClientOptions {
  bool allow_loopback_http = false;  // tests: the local stand-in of the service speaks plain http
  std::chrono::milliseconds request_timeout{600'000};
  // The largest sealed bundle a pull downloads, and so the largest a push sends.
  std::size_t max_bundle_bytes = std::size_t{1} << 30;
};

// While it lives, the sync calls made on this thread end when `stop` is requested.
class ScopedRequestStop {
 public:
  explicit ScopedRequestStop(std::stop_token stop);
  ~ScopedRequestStop();
  ScopedRequestStop(const ScopedRequestStop&) = delete;
  ScopedRequestStop& operator=(const ScopedRequestStop&) = delete;

 private:
  std::stop_token previous_;
};

struct SyncDeviceInfo {
  std::string device_id;
  std::string name;
  std::string platform;
  std::int64_t sync_version = 0;
  std::string last_seen;
  static const core::RecordSchema& record_schema();
};

struct SyncStatusResponse {
  std::string group_id;
  std::int64_t current_version = 0;
  std::int64_t latest_snapshot_version = 0;
  std::vector<SyncDeviceInfo> devices;
  static const core::RecordSchema& record_schema();
};

struct RegisterResponse {
  std::string group_id;
  std::string device_id;
  std::int64_t current_version = 0;
  static const core::RecordSchema& record_schema();
};

struct RegisterPendingResponse {
  std::string pending_device_id;
  std::string email_hint;
  static const core::RecordSchema& record_schema();
};

// Registered at once, or on hold until the e-mailed code is verified.
using RegisterOutcome = std::variant<RegisterResponse, RegisterPendingResponse>;

// The engine's view of the service's sync calls.
class SyncCoordinator {
 public:
  virtual ~SyncCoordinator() = default;
  // The version the service confirms (the sent one when its answer names none).
  virtual core::SyncResult<std::int64_t> notify(std::int64_t version, std::string_view bundle_type) = 0;
  virtual core::SyncResult<void> ack(std::int64_t version) = 0;
  // None when the service does not know the device or the call (403, 404).
  virtual core::SyncResult<std::optional<SyncStatusResponse>> status() = 0;
};

enum class SigningRoad { Auto, Hmac };

class SyncApiClient : public SyncCoordinator {
 public:
  // Trailing "/" of the base URL are removed.
  SyncApiClient(std::string_view base_url, IdentityHandle identity, SyncClientOptions options = {});

  const std::string& base_url() const { return base_url_; }
  const IdentityHandle& identity() const { return identity_; }
  const SyncClientOptions& options() const { return options_; }

  // One signed request; `content_type` is sent when not empty. Http for a transport failure or
  // an address that is not allowed (nothing sent); the signing errors as they are.
  core::SyncResult<net::HttpResponse> send(std::string_view method, std::string_view path,
                                           std::string_view body, std::string_view content_type,
                                           SigningRoad road = SigningRoad::Auto,
                                           std::size_t max_body = kMaxReplyBytes) const;

  core::SyncResult<std::int64_t> notify(std::int64_t version, std::string_view bundle_type) override;
  core::SyncResult<void> ack(std::int64_t version) override;
  core::SyncResult<std::optional<SyncStatusResponse>> status() override;

  // POST /api/v2/devices/register, always on the HMAC road.
  core::SyncResult<RegisterOutcome> register_device(std::string_view device_name,
                                                    std::string_view platform,
                                                    std::string_view vault_id,
                                                    const std::optional<std::string>& public_key) const;
  // POST /api/v2/devices/verify, always on the HMAC road.
  core::SyncResult<RegisterResponse> verify_device(std::string_view pending_device_id,
                                                   std::string_view code,
                                                   const std::optional<std::string>& public_key) const;
  // A signed JSON request whose reply body is not read: 2xx is success.
  core::SyncResult<void> send_json_expecting_success(std::string_view method, std::string_view path,
                                                     std::string_view body) const;

  static constexpr std::size_t kMaxReplyBytes = std::size_t{64} << 20;

 private:
  std::string base_url_;
  IdentityHandle identity_;
  SyncClientOptions options_;
};

// "404 Not Found: body" (the body read as UTF-8 with replacement).
std::string status_text(const net::HttpResponse& reply);
// 401 AuthFailed with the body, 403 DeviceNotRegistered, else Other with the status text.
core::SyncError reply_error(const net::HttpResponse& reply);
inline bool is_success(const net::HttpResponse& reply) {
  return reply.status >= 200 && reply.status <= 299;
}
// The reply body read as a record; a failure is Other with `prefix` and the reader's text.
template <class T>
core::SyncResult<T> decode_reply(const net::HttpResponse& reply, std::string_view prefix) {
  auto v = core::read_json_text<T>(reply.body);
  if (!v) return std::unexpected(core::SyncError::other(std::string(prefix) + v.error()));
  return std::move(*v);
}
// The member `key` of a JSON object when it is an integer within the signed 64-bit range.
std::optional<std::int64_t> i64_member(const nlohmann::json& object, std::string_view key);

// The device name sent at registration: HOSTNAME, else COMPUTERNAME (set and UTF-8, even when
// empty), else "Sorvel Desktop".
std::string device_name();

}  // namespace sorvel
