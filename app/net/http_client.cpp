/*
 * Sends an HTTP request through libcurl and gathers the answer in memory. http_request() checks
 * the request's form, parses and checks the address, then calls exchange_once(), which drives a
 * curl multi handle on the calling thread until the transfer ends, a limit passes or a stop is
 * requested. Meanwhile curl calls on_header() and on_data(), which fill the Exchange that the loop
 * reads. Redirects are not left to curl: http_request() resolves each target and puts it through
 * parse_checked() again. curl() dereferences the loaded table, so both public functions test
 * curl_library() first.
 */
#include "app/net/http_client.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "app/net/curl_library.h"
#include "app/net/http_rules.h"
#include "core/util/ascii.h"

namespace sorvel::net {
namespace {

using Clock = std::chrono::steady_clock;

// The library's table, once curl_library() has opened it: every handle here comes after that.
const CurlLibrary& curl() { return **curl_library(); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Header lines arrive with their line ending, so the tail also loses CR and LF; an empty line
  // becomes empty here, which on_header() takes as the end of a head.
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl().url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// One part of a parsed address as text, empty when the part is absent or cannot be read. The
// buffer belongs to curl, so it is copied and then given back with curl's own free.
std::string url_part(CURLU* u, CURLUPart part) {
  char* p = nullptr;
  if (curl().url_get(u, part, &p, 0) != CURLUE_OK || !p) return {};
  std::string out(p);
  curl().free(p);
  return out;
}

// An address that passed parse_checked(). The handle itself goes on to the transfer, so curl
// connects to the host that was checked and does not parse the text a second time.
struct CheckedUrl {
  UrlHandle handle;
  bool loopback = false;
};

std::expected<CheckedUrl, HttpError> parse_checked(std::string_view url, AllowedAddresses allowed,
                                                   bool path_as_is = false) {
  // Read as unsigned, so bytes of 0x80 and above are not negative and pass; with signed characters
  // they would fall under 0x20.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F)
      return std::unexpected(refused("the address holds a space or a control character"));
  CheckedUrl out{UrlHandle(curl().url()), false};
  if (!out.handle) return std::unexpected(refused("the address could not be read"));
  const std::string text(url);
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | (path_as_is ? CURLU_PATH_AS_IS : 0u);
  if (curl().url_set(out.handle.get(), CURLUPART_URL, text.c_str(), flags) != CURLUE_OK)
    return std::unexpected(refused("the address is not a valid URL: " + text));
  const std::string scheme = url_part(out.handle.get(), CURLUPART_SCHEME);
  const std::string host = url_part(out.handle.get(), CURLUPART_HOST);
  out.loopback = is_loopback_host(host);
  const bool https = scheme == "https", http = scheme == "http";
  bool ok = false;
  switch (allowed) {
    case AllowedAddresses::HttpsOnly:
      ok = https;
      break;
    case AllowedAddresses::HttpsOrLoopbackHttp:
      ok = https || (http && out.loopback);
      break;
    case AllowedAddresses::LoopbackOnly:
      ok = (https || http) && out.loopback;
      break;
    case AllowedAddresses::HttpOrHttps:
      ok = https || http;
      break;
  }
  if (!ok || host.empty())
    return std::unexpected(refused("the address is not allowed here: " + text));
  return out;
}

// What the callbacks of one exchange gather.
struct Exchange {
  const HttpOptions* opts = nullptr;
  HttpResponse response;
  // Status and headers stay pending until the blank line that ends a head, because the head being
  // read may be an interim 1xx.
  long pending_status = 0;  // of the answer whose head is being read
  std::vector<std::pair<std::string, std::string>> pending_headers;
  bool head_done = false;
  // Start of the body limit; meaningful only once head_done is set.
  Clock::time_point head_at;
  bool too_big = false;
  std::uint64_t announced = 0;
};

// Called by curl for one header line at a time. It returns the full length on each path, since any
// other count makes curl abort the transfer.
size_t on_header(char* ptr, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const std::string_view line(ptr, size * n);
  if (line.starts_with("HTTP/")) {  // a new answer: after a 1xx or before a redirect's target
    x->pending_headers.clear();
    x->pending_status = 0;
    const std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      // In "HTTP/1.1 204 No Content" the first space is at 8, so the code is "204". A line without
      // digits there leaves the status at 0, which never completes a head.
      const std::string_view code = line.substr(sp + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), x->pending_status);
    }
    return size * n;
  }
  const std::string_view t = trim(line);
  if (t.empty()) {
    // The blank line after "HTTP/1.1 100 Continue" is passed over because 100 is below 200.
    // head_done also keeps trailer lines after the body from replacing the headers already
    // delivered.
    if (x->pending_status >= 200 && !x->head_done) {
      x->head_done = true;
      x->head_at = Clock::now();
      x->response.status = x->pending_status;
      x->response.headers = std::move(x->pending_headers);
      if (auto len = x->response.header("content-length")) {
        std::uint64_t v = 0;
        // An unreadable or overflowing length leaves `announced` at 0, which progress callers see
        // as unknown.
        if (std::from_chars(len->data(), len->data() + len->size(), v).ec == std::errc{})
          x->announced = v;
      }
    }
    return size * n;
  }
  const std::size_t colon = t.find(':');
  if (colon != std::string_view::npos)
    x->pending_headers.emplace_back(std::string(trim(t.substr(0, colon))),
                                    std::string(trim(t.substr(colon + 1))));
  return size * n;
}

size_t on_data(char* ptr, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const std::size_t len = size * n;
  // Tested before appending, so the body never grows past the limit; exactly the limit is
  // accepted. Returning 0 for a non-empty block makes curl stop with a write error, and too_big
  // records the real reason.
  if (x->response.body.size() + len > x->opts->max_body_bytes) {
    x->too_big = true;
    return 0;
  }
  x->response.body.append(ptr, len);
  if (x->opts->on_progress) x->opts->on_progress(x->response.body.size(), x->announced);
  return len;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl().easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl().multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};

// curl's setopt is variadic and reads these options as long, so the argument must have exactly
// that type.
long as_ms(std::chrono::milliseconds d) { return static_cast<long>(d.count()); }

// One exchange with one address: nothing followed.
std::expected<HttpResponse, HttpError> exchange_once(const HttpRequest& req, CheckedUrl url,
                                                     const HttpOptions& o) {
  std::unique_ptr<CURL, CurlDeleter> c(curl().easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl().multi_init());
  if (!c || !multi)
    return std::unexpected(
        HttpError{HttpError::Kind::Request, "the HTTP client could not start", false});

  curl_slist* raw = nullptr;
  bool has_type = false;
  for (const auto& [name, value] : req.headers) {
    if (core::ascii_iequals(name, "content-type")) has_type = true;
    // "Name;" is how curl is told to send a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    raw = curl().slist_append(raw, line.c_str());
  }
  // No header of curl's own beyond Host, Accept and the length: no form type for a body, no
  // 100-continue round trip for a large one.
  if (!has_type) raw = curl().slist_append(raw, "Content-Type:");
  raw = curl().slist_append(raw, "Expect:");
  std::unique_ptr<curl_slist, ListDeleter> headers(raw);

  Exchange x;
  x.opts = &o;
  char err[CURL_ERROR_SIZE] = {};
  CURL* h = c.get();
  curl().easy_setopt(h, CURLOPT_CURLU, url.handle.get());
  curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A 3xx comes back as an ordinary answer, so http_request() can check its target first.
  curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(h, CURLOPT_ERRORBUFFER, err);
  curl().easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl().easy_setopt(h, CURLOPT_HEADERDATA, &x);
  curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl().easy_setopt(h, CURLOPT_WRITEDATA, &x);
  // Lets curl give up early when the announced length is already too large; on_data() covers
  // bodies that announce none.
  curl().easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.max_body_bytes));
  if (url.loopback) curl().easy_setopt(h, CURLOPT_NOPROXY, "*");  // a loopback request stays here
  if (o.path_as_is) curl().easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  if (o.connect_timeout.count() > 0)
    curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, as_ms(o.connect_timeout));
  if (o.total_timeout.count() > 0) curl().easy_setopt(h, CURLOPT_TIMEOUT_MS, as_ms(o.total_timeout));

  const bool carries_length = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  // HEAD needs NOBODY, not just the method name: otherwise curl would wait for a body that the
  // announced length promises but the server does not send.
  if (req.method == "HEAD") {
    curl().easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (req.method != "GET" || !req.body.empty()) {
    if (req.method != "POST") curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (carries_length || !req.body.empty()) {
      // The size is given explicitly because the body is a view that may hold zero bytes and need
      // not end in one. curl does not copy the data, so req.body must stay valid until the
      // exchange ends. An empty body passes "" since a null pointer would make curl ask a read
      // callback for the data.
      curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl().easy_setopt(h, CURLOPT_POSTFIELDS, req.body.empty() ? "" : req.body.data());
    }
  }

  const Clock::time_point start = Clock::now();
  curl().multi_add_handle(multi.get(), h);
  std::optional<std::string> timeout;
  bool cancelled = false;
  for (;;) {
    int running = 0;
    if (curl().multi_perform(multi.get(), &running) != CURLM_OK || running == 0) break;
    if (o.stop.stop_requested()) {
      cancelled = true;
      break;
    }
    const Clock::time_point now = Clock::now();
    Clock::time_point deadline = Clock::time_point::max();
    // Only one of the two phase limits applies at a time: the head limit counts from `start`,
    // connecting included, and the body limit from head_at.
    if (!x.head_done && o.head_timeout.count() > 0) {
      deadline = start + o.head_timeout;
      if (now >= deadline) {
        timeout = "no answer within " + std::to_string(o.head_timeout.count()) + " ms";
        break;
      }
    }
    if (x.head_done && o.body_timeout.count() > 0) {
      deadline = x.head_at + o.body_timeout;
      if (now >= deadline) {
        timeout = "the answer's body did not arrive within " +
                  std::to_string(o.body_timeout.count()) + " ms";
        break;
      }
    }
    long curl_wait = -1;
    curl().multi_timeout(multi.get(), &curl_wait);
    // At most 200 ms per wait, which bounds how late a stop request is noticed. The deadline is
    // rounded up, so 0.4 ms left gives a wait of 1 ms, and the floor of 1 ms keeps the loop from
    // spinning.
    long wait = curl_wait < 0 ? 200 : std::min(curl_wait, 200L);
    if (deadline != Clock::time_point::max())
      wait = std::min(
          wait,
          static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count()));
    curl().multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::max(wait, 1L)), nullptr);
  }
  CURLcode rc = CURLE_OK;
  int left = 0;
  // After an early break there is no DONE message and rc stays CURLE_OK, so the cases below test
  // the loop's own flags first.
  while (CURLMsg* m = curl().multi_info_read(multi.get(), &left))
    if (m->msg == CURLMSG_DONE) rc = m->data.result;
  curl().multi_remove_handle(multi.get(), h);

  const HttpError::Kind phase = x.head_done ? HttpError::Kind::Body : HttpError::Kind::Request;
  if (cancelled) return std::unexpected(HttpError{phase, "the request was cancelled", false});
  if (timeout) return std::unexpected(HttpError{phase, *timeout, true});
  // Comes before the general rc case: a body cut off by on_data() also ends with a curl error,
  // which would otherwise be reported as a failed body.
  if (x.too_big || rc == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected(HttpError{
        HttpError::Kind::TooLarge,
        "the answer's body is larger than " + std::to_string(o.max_body_bytes) + " bytes", false});
  // The error buffer usually says more than the generic text for the code, but curl may leave it
  // empty.
  if (rc != CURLE_OK)
    return std::unexpected(
        HttpError{phase, err[0] ? std::string(err) : std::string(curl().easy_strerror(rc)),
                  rc == CURLE_OPERATION_TIMEDOUT});
  if (!x.head_done)
    return std::unexpected(HttpError{HttpError::Kind::Request, "no answer arrived", false});
  return std::move(x.response);
}

}  // namespace

std::expected<void, HttpError> check_address(std::string_view url, AllowedAddresses allowed) {
  // Parsing needs the library as well, so a failed load refuses the address.
  if (auto lib = curl_library(); !lib) return std::unexpected(refused(lib.error()));
  auto checked = parse_checked(url, allowed);
  if (!checked) return std::unexpected(checked.error());
  return {};
}

std::expected<HttpResponse, HttpError> http_request(const HttpRequest& req, const HttpOptions& o) {
  if (auto lib = curl_library(); !lib)
    return std::unexpected(HttpError{HttpError::Kind::Request, lib.error(), false});
  if (auto form = check_request_form(req); !form) return std::unexpected(form.error());
  auto url = parse_checked(req.url, o.allowed, o.path_as_is);
  if (!url) return std::unexpected(url.error());
  // A stop seen here is Refused because nothing has been sent; one seen inside the exchange gets
  // the kind of the phase it interrupted.
  if (o.stop.stop_requested()) return std::unexpected(refused("the request was cancelled"));
  const bool follows = o.max_redirects > 0 && (req.method == "GET" || req.method == "HEAD");
  for (int hops = 0;; ++hops) {
    // Read before the move on the next line, which empties `url`; a relative Location is resolved
    // against it.
    std::string current = url_part(url->handle.get(), CURLUPART_URL);
    auto r = exchange_once(req, std::move(*url), o);
    if (!r || !follows) return r;
    const long s = r->status;
    auto location = r->header("location");
    if ((s != 301 && s != 302 && s != 303 && s != 307 && s != 308) || !location) return r;
    // With max_redirects 3 the answers at hops 0, 1 and 2 are followed; a fourth redirect, at hops
    // 3, ends in the error.
    if (hops >= o.max_redirects)
      return std::unexpected(
          HttpError{HttpError::Kind::Request,
                    "more than " + std::to_string(o.max_redirects) + " redirects", false});
    // The target, resolved against the address it came from, passes the same rule.
    UrlHandle next(curl().url());
    const std::string loc(*location);
    if (!next || curl().url_set(next.get(), CURLUPART_URL, current.c_str(), 0) != CURLUE_OK ||
        curl().url_set(next.get(), CURLUPART_URL, loc.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
      return std::unexpected(refused("the redirect target is not a valid URL: " + loc));
    url = parse_checked(url_part(next.get(), CURLUPART_URL), o.allowed);
    if (!url) return std::unexpected(refused("redirected to an address not allowed here: " + loc));
  }
}

}  // namespace sorvel::net
