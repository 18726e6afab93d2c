/*
 * Fetches the update manifest and the update file through one shared request helper and decides
 * whether an offered version counts as newer. check_for_update fills in the endpoint's
 * placeholders, reads the JSON answer and gives a manifest only for a version above the running
 * one. download_update takes the url and signature from such a manifest and checks the received
 * bytes against the configured public key. Failures travel as error strings, while an empty
 * optional means there is nothing to install.
 */
#include "app/update/update_fetch.h"

#include <charconv>
#include <chrono>

#include "app/net/http_client.h"
#include "core/util/json.h"

namespace sorvel::shell {
namespace {

// Any HTTP status that arrives counts as a response here, even 404 or 500; the callers decide
// which statuses they accept.
struct Response {
  long status = 0;
  std::string body;
};

// Only HTTPS leaves the machine; redirects are followed only to addresses that pass the same rule.
std::expected<Response, std::string> http_get(const std::string& url, std::size_t limit,
                                              const DownloadProgress* progress, const UpdateFetchOptions& opts,
                                              std::string_view what) {
  // One value drives both the check of the first address and, through the request options, the
  // rule for redirects, so the two cannot drift apart.
  const net::AllowedAddresses allowed =
      opts.allow_loopback_http ? net::AllowedAddresses::HttpsOrLoopbackHttp : net::AllowedAddresses::HttpsOnly;
  if (!net::check_address(url, allowed)) return std::unexpected("the update address is not an HTTPS address: " + url);
  net::HttpOptions o;
  o.allowed = allowed;
  o.total_timeout = std::chrono::seconds(opts.timeout_seconds);
  o.connect_timeout = std::chrono::seconds(20);
  o.max_body_bytes = limit;
  o.max_redirects = 5;
  // The pointer may be null (manifest request) and the function behind it may be empty (a caller
  // passing nullptr), so both are tested before it is installed.
  if (progress && *progress) o.on_progress = *progress;
  auto r = net::http_request({"GET", url, {{"User-Agent", "Sorvel updater"}}, {}}, o);
  if (!r && r.error().kind == net::HttpError::Kind::TooLarge)
    return std::unexpected(std::string("the ") + std::string(what) + " is larger than allowed");
  if (!r) return std::unexpected(std::string(what) + " failed: " + r.error().message);
  return Response{r->status, std::move(r->body)};
}

// A missing key and a value that is not a string both read as empty, which lets the caller test
// required fields with one check.
std::string field(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

struct Version {
  std::vector<std::uint64_t> parts;
  std::string pre;  // after '-'; empty for a release
};

// Splits "v4.2.0-rc1+b7" into parts {4, 2, 0} and pre "rc1". Gives nothing for an empty component,
// a non-digit, a number too large for 64 bits, or a dash with nothing after it.
std::optional<Version> parse_version(std::string_view v) {
  if (v.starts_with('v')) v.remove_prefix(1);
  // Build metadata is cut before the dash is looked for, so a dash inside it is not taken for a
  // pre-release.
  if (auto plus = v.find('+'); plus != std::string_view::npos) v = v.substr(0, plus);
  Version out;
  if (auto dash = v.find('-'); dash != std::string_view::npos) {
    out.pre = std::string(v.substr(dash + 1));
    v = v.substr(0, dash);
    if (out.pre.empty()) return std::nullopt;
  }
  while (true) {
    std::size_t dot = v.find('.');
    std::string_view p = v.substr(0, dot);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
    // from_chars stops quietly at the first character it cannot use, so "2x" would pass as 2
    // without the comparison against the end.
    if (p.empty() || ec != std::errc{} || end != p.data() + p.size()) return std::nullopt;
    out.parts.push_back(n);
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return out;
}

}  // namespace

std::string_view build_target() { return "linux"; }

std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  auto a = parse_version(candidate), b = parse_version(current);
  if (!a || !b) return false;
  std::size_t n = std::max(a->parts.size(), b->parts.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Missing components count as zero, which makes "4.2" and "4.2.0" equal.
    std::uint64_t x = i < a->parts.size() ? a->parts[i] : 0, y = i < b->parts.size() ? b->parts[i] : 0;
    if (x != y) return x > y;
  }
  // With equal numbers, exactly one side having a suffix decides it: the candidate wins only if it
  // is the release.
  if (a->pre.empty() != b->pre.empty()) return a->pre.empty();
  return a->pre > b->pre;
}

std::expected<std::optional<UpdateManifest>, std::string> check_for_update(const UpdaterSettings& s,
                                                                           std::string_view current_version,
                                                                           const UpdateFetchOptions& opts) {
  std::string url = update_check_url(s, build_target(), build_arch());
  auto r = http_get(url, opts.max_manifest_bytes, nullptr, opts, "update check");
  if (!r) return std::unexpected(r.error());
  if (r->status == 204) return std::optional<UpdateManifest>{};
  if (r->status != 200)
    return std::unexpected("the update server answered with status " + std::to_string(r->status));
  auto j = core::parse_json(r->body);
  if (!j || !j->is_object()) return std::unexpected(std::string("the update server's answer is not a JSON object"));
  UpdateManifest m{field(*j, "version"), field(*j, "notes"), field(*j, "pub_date"), field(*j, "url"),
                   field(*j, "signature")};
  if (m.version.empty() || m.url.empty() || m.signature.empty())
    return std::unexpected(std::string("the update server's answer lacks version, url or signature"));
  // is_newer_version answers false for an unreadable version, so without this test a broken
  // manifest would look like "no update".
  if (!parse_version(m.version)) return std::unexpected("the update server's version is not readable: " + m.version);
  if (!is_newer_version(m.version, current_version)) return std::optional<UpdateManifest>{};
  return std::optional<UpdateManifest>{std::move(m)};
}

std::expected<std::vector<std::uint8_t>, std::string> download_update(const UpdaterSettings& s,
                                                                      const UpdateManifest& m,
                                                                      const DownloadProgress& progress,
                                                                      const UpdateFetchOptions& opts) {
  auto r = http_get(m.url, opts.max_download_bytes, &progress, opts, "update download");
  if (!r) return std::unexpected(r.error());
  // Checked before the signature so that an error page is reported by its status and not as a bad
  // signature.
  if (r->status != 200)
    return std::unexpected("the update download answered with status " + std::to_string(r->status));
  std::vector<std::uint8_t> data(r->body.begin(), r->body.end());
  auto ok = verify_update_signature(s.pubkey, data, m.signature);
  if (!ok) return std::unexpected(ok.error());
  return data;
}

}  // namespace sorvel::shell
