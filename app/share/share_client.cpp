/*
 * Turns each share service call into one HTTP request and its outcome into a value or a
 * `ShareError`. Upload and fetch follow the same path: build the request, send it with options
 * from `http_options`, map transport failures and status codes to errors, then read the JSON body;
 * `post_share_json` stops at the status. The calls take their `ShareServiceOptions` as an argument
 * and leave the process-wide setting alone, which sits behind a mutex and is handed out by value.
 */
#include "app/share/share_client.h"

#include <cmath>
#include <mutex>

#include <fmt/core.h>

#include "app/context/app_context.h"
#include "app/net/http_client.h"
#include "core/util/json.h"
#include "core/util/record.h"
#include "core/share/share_open.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace {

using core::ShareError;
using core::ShareResult;

// Both members are required: an answer without `url` fails to read, while a member not listed here
// is skipped.
struct UploadResponse {
  std::string id;
  std::string url;
  static const core::RecordSchema& record_schema() {
    using core::field;
    static const core::RecordSchema s{"struct UploadResponse",
                                      {field<&UploadResponse::id>("id"), field<&UploadResponse::url>("url")}};
    return s;
  }
};

std::mutex options_mutex;
// Returns a reference to the shared record, so a caller holds `options_mutex` for as long as it
// uses it.
ShareServiceOptions& stored_options() {
  // g++ 12 -Wmaybe-uninitialized: a false report (basic_string.h) for the temporary's strings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  static ShareServiceOptions o = [] {
    ShareServiceOptions d;
    d.base_url = std::string(context::kWebAppOrigin);
    // The double braces are placeholders that must stay in the text, hence the `+`: fmt would
    // print "{{" as "{".
    d.update_endpoint = std::string(context::kWebAppOrigin) + "/api/v1/updates/{{target}}/{{arch}}";
    d.current_version = context::AppConfig{}.version;
    return d;
  }();
#pragma GCC diagnostic pop
  return o;
}

net::HttpOptions http_options(const ShareServiceOptions& service, std::chrono::milliseconds limit) {
  net::HttpOptions o;
  o.allowed = service.allow_loopback_http ? net::AllowedAddresses::HttpsOrLoopbackHttp
                                          : net::AllowedAddresses::HttpsOnly;
  o.total_timeout = limit;
  return o;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

ShareError decode_error(const std::string& reader_text) {
  return ShareError::server("error decoding response body: " + reader_text);
}

}  // namespace

ShareServiceOptions share_service_options() {
  std::lock_guard lock(options_mutex);
  return stored_options();
}

void set_share_service_options(ShareServiceOptions options) {
  std::lock_guard lock(options_mutex);
  stored_options() = std::move(options);
}

std::string share_created_json(const ShareCreated& c) {
  // Ordered, so the members come out as id, url, package_json; the plain nlohmann object would
  // sort them by name. The package goes in as a string, not as a nested object.
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["id"] = c.id;
  o["url"] = c.url;
  o["package_json"] = c.package_json;
  return core::dump_compact(o);
}

std::string share_service_error_text(const net::HttpResponse& reply) {
  std::string text = core::utf8_lossy(reply.body);
  // Stays the whole body unless a string "error" is found, so {"error": 5} is shown as it came.
  std::string message = text;
  if (auto parsed = core::parse_json(text); parsed && parsed->is_object()) {
    auto it = parsed->find("error");
    if (it != parsed->end() && it->is_string()) message = it->get<std::string>();
  }
  return net::status_line(reply.status) + ": " + message;
}

ShareResult<ShareCreated> upload_share(const ShareServiceOptions& service,
                                       const std::optional<std::string>& recipient,
                                       std::string_view access_token, std::string_view device_id,
                                       const core::SharePackage& package, bool burn_after_reading) {
  std::string url = service.base_url + "/api/v1/shares";
  if (burn_after_reading) url += "?burn=true";
  std::string body = core::share_package_json(package);
  // Measured on the serialized text, which is what a fetch has to read back. The size is rounded
  // up to a tenth: 16777217 bytes, one over the limit, reads as 16.1 MB, where ordinary rounding
  // would say 16.0 MB beside a limit of 16.
  if (body.size() > kMaxSharePackageBytes)
    return std::unexpected(ShareError::invalid_package(fmt::format(
        "this share is {:.1f} MB once sealed and a share opens only up to {} MB: it was not uploaded",
        std::ceil(static_cast<double>(body.size()) * 10 / (1 << 20)) / 10, kMaxSharePackageBytes >> 20)));
  net::HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers.emplace_back("Authorization", "Bearer " + std::string(access_token));
  req.headers.emplace_back("X-Device-Id", std::string(device_id));
  req.headers.emplace_back("Content-Type", "application/json");
  if (recipient && !recipient->empty()) req.headers.emplace_back("X-Share-Recipient", *recipient);
  req.body = body;
  auto reply = net::http_request(req, http_options(service, service.share_timeout));
  // Overwrites the bearer token through front(), so Authorization has to stay the first header
  // added. Done before the reply is looked at, so the error returns below are covered too.
  core::secure_zero(req.headers.front().second.data(), req.headers.front().second.size());
  if (!reply) return std::unexpected(ShareError::server(reply.error().message));
  if (!is_success(reply->status)) return std::unexpected(ShareError::server(share_service_error_text(*reply)));
  auto answer = core::read_json_text<UploadResponse>(reply->body);
  if (!answer) return std::unexpected(decode_error(answer.error()));
  return ShareCreated{std::move(answer->id), std::move(answer->url), std::move(body)};
}

ShareResult<core::SharePackage> fetch_share(const ShareServiceOptions& service, std::string_view share_id) {
  // The id goes into the path unescaped below; "a/b" would otherwise name another path.
  if (auto ok = core::validate_share_id(share_id); !ok) return std::unexpected(ok.error());
  net::HttpRequest req;
  req.url = service.base_url + "/api/v1/shares/" + std::string(share_id);
  net::HttpOptions options = http_options(service, service.share_timeout);
  options.max_body_bytes = kMaxSharePackageBytes;
  auto reply = net::http_request(req, options);
  if (!reply) return std::unexpected(ShareError::server(reply.error().message));
  // These two come before the general status test, which would make them Server errors;
  // `KeptShares` needs the Expired kind to recognise a share it fetched before.
  if (reply->status == 404) return std::unexpected(ShareError::invalid_package("share not found"));
  if (reply->status == 410) return std::unexpected(ShareError::expired());
  if (!is_success(reply->status)) return std::unexpected(ShareError::server(share_service_error_text(*reply)));
  auto package = core::read_share_package(reply->body);
  if (!package) return std::unexpected(decode_error(package.error()));
  return std::move(*package);
}

ShareResult<void> post_share_json(const ShareServiceOptions& service, std::string_view path,
                                  std::string_view body) {
  net::HttpRequest req;
  req.method = "POST";
  req.url = service.base_url + std::string(path);
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = body;
  auto reply = net::http_request(req, http_options(service, service.email_timeout));
  if (!reply) return std::unexpected(ShareError::server(reply.error().message));
  if (!is_success(reply->status)) return std::unexpected(ShareError::server(share_service_error_text(*reply)));
  return {};
}

}  // namespace sorvel
