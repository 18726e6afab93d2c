/*
 * Asks the update server for a manifest and downloads the file it names, with libcurl. Both
 * requests go through http_get, which checks the address, caps the size of the body and leaves the
 * HTTP status to its caller. check_for_update turns the answer into a manifest, but only when its
 * version is newer than the running one; download_update then takes that manifest and returns the
 * bytes once their signature has verified. The calls block until the transfer ends, and progress
 * is reported on the calling thread.
 */
#include "app/shell/update_fetch.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <mutex>

#include "core/util/json.h"

namespace sorvel::shell {
namespace {

// curl's global set-up is not thread-safe in every build; call_once makes simultaneous first
// requests wait until it has finished.
void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_loopback_http(std::string_view url) {
  for (std::string_view p : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/",
                             "http://[::1]:", "http://[::1]/"})
    if (url.starts_with(p)) return true;
  return false;
}

// Only HTTPS leaves the machine; redirects may not downgrade or change protocol.
std::expected<void, std::string> check_url(std::string_view url, const UpdateFetchOptions& opts) {
  if (url.starts_with("https://")) return {};
  if (opts.allow_loopback_http && is_loopback_http(url)) return {};
  return std::unexpected("the update address is not an HTTPS address: " + std::string(url));
}

// What the curl callbacks share with http_get during one transfer. total stays 0 while the server
// has given no length, and progress may be null.
struct Sink {
  std::string body;
  std::size_t limit = 0;
  bool too_big = false;
  std::uint64_t total = 0;
  const DownloadProgress* progress = nullptr;
};

size_t on_data(char* ptr, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  std::size_t len = size * n;
  // With a limit of 10 and 8 bytes held, 2 more are accepted and 3 are refused. Returning less
  // than len makes curl abort the transfer, so an oversized body is never collected in full.
  if (s->body.size() + len > s->limit) {
    s->too_big = true;
    return 0;
  }
  s->body.append(ptr, len);
  // The pointer is null for the manifest request, and a download may still pass an empty function,
  // so both are tested.
  if (s->progress && *s->progress) (*s->progress)(s->body.size(), s->total);
  return len;
}

// curl calls this once per header line, and the text is not null-terminated, hence the view with
// its explicit length.
size_t on_header(char* ptr, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  std::string_view h(ptr, size * n);
  constexpr std::string_view kLen = "content-length:";
  if (h.size() > kLen.size()) {
    std::string lower(h.substr(0, kLen.size()));
    // Header names are case-insensitive, so the first 15 characters are lowered before comparing.
    // "Content-Length: 1234" ends up as a total of 1234; from_chars stops at the line ending.
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower == kLen) {
      std::string_view v = h.substr(kLen.size());
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      std::uint64_t t = 0;
      if (std::from_chars(v.data(), v.data() + v.size(), t).ec == std::errc{}) s->total = t;
    }
  }
  // Without the reset, the length of a redirect's own body would be reported as the size of the
  // download.
  if (h.starts_with("HTTP/")) s->total = 0;  // a new response after a redirect
  return size * n;
}

struct Response {
  long status = 0;
  std::string body;
};

// Any completed exchange counts as success here, whatever its status, so callers must look at
// status before using the body. `what` names the operation in error texts.
std::expected<Response, std::string> http_get(const std::string& url, std::size_t limit,
                                              const DownloadProgress* progress, const UpdateFetchOptions& opts,
                                              std::string_view what) {
  if (auto ok = check_url(url, opts); !ok) return std::unexpected(ok.error());
  curl_init_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), &curl_easy_cleanup);
  if (!c) return std::unexpected(std::string("could not start the ") + std::string(what));
  const char* protocols = opts.allow_loopback_http ? "http,https" : "https";
  Sink sink;
  sink.limit = limit;
  sink.progress = progress;
  char err[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c.get(), CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c.get(), CURLOPT_MAXREDIRS, 5L);
  // Limits the whole transfer, body included, and not just the wait for an answer.
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, opts.timeout_seconds);
  curl_easy_setopt(c.get(), CURLOPT_CONNECTTIMEOUT, 20L);
  // Keeps curl from using signals for its timeouts, which matters when the request runs on a
  // thread other than the main one.
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.get(), CURLOPT_USERAGENT, "Sorvel updater");
  curl_easy_setopt(c.get(), CURLOPT_ERRORBUFFER, err);
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c.get(), CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c.get(), CURLOPT_HEADERDATA, &sink);
  CURLcode rc = curl_easy_perform(c.get());
  // Tested before rc, because an abort from on_data also reaches us as a curl error and would hide
  // the real reason.
  if (sink.too_big) return std::unexpected(std::string("the ") + std::string(what) + " is larger than allowed");
  if (rc != CURLE_OK)
    return std::unexpected(std::string(what) + " failed: " + (err[0] ? err : curl_easy_strerror(rc)));
  Response r;
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &r.status);
  r.body = std::move(sink.body);
  return r;
}

// A missing key and a value that is not a string both give an empty string, so callers need one
// test for either.
std::string field(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

struct Version {
  std::vector<std::uint64_t> parts;
  std::string pre;  // after '-'; empty for a release
};

// "v1.2.0-beta.1+5" gives the parts 1, 2, 0 and the pre-release "beta.1". Any number of dotted
// parts is accepted.
std::optional<Version> parse_version(std::string_view v) {
  if (v.starts_with('v')) v.remove_prefix(1);
  // Build metadata goes first, so that a dash inside it, as in "1.0.0+a-b", is not taken for the
  // start of a pre-release.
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
    // Refuses empty parts ("1..2", "1."), numbers too large for 64 bits, and parts with trailing
    // text such as "2x", where from_chars stops early.
    if (p.empty() || ec != std::errc{} || end != p.data() + p.size()) return std::nullopt;
    out.parts.push_back(n);
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return out;
}

}  // namespace

std::string_view build_target() { return "linux"; }

// Fixed at compile time: a 32-bit x86 build reports i686 even on a 64-bit system, and so asks for
// an update of its own kind.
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
  // An unreadable version on either side means "not newer", so no update is offered on a guess.
  if (!a || !b) return false;
  std::size_t n = std::max(a->parts.size(), b->parts.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Missing parts count as 0, which makes 1.2 equal to 1.2.0. Parts compare as numbers, so 1.10
    // is above 1.9.
    std::uint64_t x = i < a->parts.size() ? a->parts[i] : 0, y = i < b->parts.size() ? b->parts[i] : 0;
    if (x != y) return x > y;
  }
  // With equal numbers a release outranks a pre-release: 1.3.0 is newer than 1.3.0-beta, and not
  // the other way round.
  if (a->pre.empty() != b->pre.empty()) return a->pre.empty();
  return a->pre > b->pre;
}

// An error means that the check failed; an empty optional means that it worked and there is
// nothing to install.
std::expected<std::optional<UpdateManifest>, std::string> check_for_update(const UpdaterSettings& s,
                                                                           std::string_view current_version,
                                                                           const UpdateFetchOptions& opts) {
  std::string url = update_check_url(s, build_target(), build_arch());
  auto r = http_get(url, opts.max_manifest_bytes, nullptr, opts, "update check");
  if (!r) return std::unexpected(r.error());
  // 204 is the server's way to say there is no update; it has no body to parse.
  if (r->status == 204) return std::optional<UpdateManifest>{};
  if (r->status != 200)
    return std::unexpected("the update server answered with status " + std::to_string(r->status));
  auto j = core::parse_json(r->body);
  if (!j || !j->is_object()) return std::unexpected(std::string("the update server's answer is not a JSON object"));
  UpdateManifest m{field(*j, "version"), field(*j, "notes"), field(*j, "pub_date"), field(*j, "url"),
                   field(*j, "signature")};
  // notes and pub_date may be empty, but without these three the update could not be compared,
  // fetched or verified.
  if (m.version.empty() || m.url.empty() || m.signature.empty())
    return std::unexpected(std::string("the update server's answer lacks version, url or signature"));
  if (!parse_version(m.version)) return std::unexpected("the update server's version is not readable: " + m.version);
  // An equal or older version is treated as no update, so the server's answer alone cannot offer a
  // downgrade.
  if (!is_newer_version(m.version, current_version)) return std::optional<UpdateManifest>{};
  return std::optional<UpdateManifest>{std::move(m)};
}

std::expected<std::vector<std::uint8_t>, std::string> download_update(const UpdaterSettings& s,
                                                                      const UpdateManifest& m,
                                                                      const DownloadProgress& progress,
                                                                      const UpdateFetchOptions& opts) {
  auto r = http_get(m.url, opts.max_download_bytes, &progress, opts, "update download");
  if (!r) return std::unexpected(r.error());
  // Stops an error page from reaching the signature check, where it would be reported as a bad
  // signature.
  if (r->status != 200)
    return std::unexpected("the update download answered with status " + std::to_string(r->status));
  std::vector<std::uint8_t> data(r->body.begin(), r->body.end());
  // The signature covers the complete file, so nothing is handed out before the last byte has
  // arrived and verified.
  auto ok = verify_update_signature(s.pubkey, data, m.signature);
  if (!ok) return std::unexpected(ok.error());
  return data;
}

}  // namespace sorvel::shell
