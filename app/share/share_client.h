#pragma once
// The share service client: uploading a sealed package, fetching one back by its id, and the
// e-mail registration calls, each one blocking request on the program's HTTP client (commands
// run them on the blocking pool). Requests go to the base address followed by their path, over
// HTTPS only; plain http to a loopback host only under the test option.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/share/share_package.h"
#include "core/util/clock.h"

namespace sorvel::net {
struct HttpResponse;
}

namespace sorvel {

struct ShareServiceOptions {
  std::string base_url;              // an origin without a trailing "/"
  bool allow_loopback_http = false;  // tests: the local stand-in speaks plain http
  std::chrono::milliseconds share_timeout{30'000};
  std::chrono::milliseconds email_timeout{15'000};
  std::shared_ptr<const core::Clock> clock;  // none: the system clock
  // What the server check asks the update endpoint (with "{{target}}" and "{{arch}}").
  std::string update_endpoint;
  std::string current_version;
};

// The process-wide setting, valued at the hosted web application's origin until set.
ShareServiceOptions share_service_options();
void set_share_service_options(ShareServiceOptions options);

struct ShareCreated {
  std::string id;
  std::string url;
  std::string package_json;  // the exact text uploaded
};
std::string share_created_json(const ShareCreated& c);

// The largest package a fetch reads. One over it could be uploaded but never opened, so the
// upload refuses it (InvalidPackage) before any request.
inline constexpr std::size_t kMaxSharePackageBytes = std::size_t{16} << 20;

// POST /api/v1/shares[?burn=true] with the bearer token, the device header, and the recipient
// header only when a recipient is given and not empty.
core::ShareResult<ShareCreated> upload_share(const ShareServiceOptions& service,
                                             const std::optional<std::string>& recipient,
                                             std::string_view access_token, std::string_view device_id,
                                             const core::SharePackage& package, bool burn_after_reading);

// GET /api/v1/shares/{id} after the id check (no request for a bad id). 404: "share not
// found"; 410: Expired; a 2xx body that does not read as a package: Server.
core::ShareResult<core::SharePackage> fetch_share(const ShareServiceOptions& service, std::string_view share_id);

// POST of a JSON body to `path` with only the content type; any 2xx answer is success.
core::ShareResult<void> post_share_json(const ShareServiceOptions& service, std::string_view path,
                                        std::string_view body);

// "429 Too Many Requests: {message}", the message being the body's "error" string when the body
// is a JSON object with one, else the whole body.
std::string share_service_error_text(const net::HttpResponse& reply);

}  // namespace sorvel
