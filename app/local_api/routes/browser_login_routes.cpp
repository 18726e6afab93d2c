// The requesting side of browser logins: POST picks the login credential among a page's secret
// blocks and queues a job for the paired extension; GET reads a job's state. The requester
// never sees the credential.

#include <algorithm>
#include <map>

#include <fmt/core.h>

#include "app/local_api/browser_jobs.h"
#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/page_route_util.h"
#include "app/local_api/routes/route_families.h"
#include "app/local_api/routes/route_helpers.h"
#include "app/net/curl_library.h"
#include "app/vault/vault_state.h"
#include "core/util/ascii.h"

namespace sorvel {
namespace {

// How recent the extension's last poll must be for a login request to be accepted.
constexpr std::chrono::seconds kConnectedWithin{90};

struct UrlParts {
  std::string scheme;  // in lower case
  std::string host;
};

// The scheme and host of an absolute URL in the parser's normal form (a domain in lower case and
// in its ASCII form, an IPv6 address in brackets); none for text that is no such URL.
std::optional<UrlParts> url_parts(std::string_view text) {
  // The URL functions come from the curl library object, which may be unavailable; the result is
  // then the same as for text that is no URL.
  auto lib = net::curl_library();
  if (!lib) return std::nullopt;
  const net::CurlLibrary& curl = **lib;
  CURLU* u = curl.url();
  if (u == nullptr) return std::nullopt;
  std::optional<UrlParts> out;
  const std::string s(text);
  // The flag lets schemes that curl can't fetch parse too, so that the caller can judge the scheme
  // by name. The copy in `s` gives the C function its terminating null.
  if (curl.url_set(u, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    // A URL without a host gives no parts at all, so whoever holds a UrlParts can rely on a host
    // that is not empty.
    if (curl.url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme &&
        curl.url_get(u, CURLUPART_HOST, &host, CURLU_PUNYCODE) == CURLUE_OK && host && *host) {
      out = UrlParts{core::ascii_lower(scheme), core::ascii_lower(host)};
    }
    // Both pointers start as null and curl_free accepts null, so this also holds when one of the
    // reads failed. The parts were copied into strings before.
    curl.free(host);
    curl.free(scheme);
  }
  curl.url_cleanup(u);
  return out;
}

std::optional<std::string> url_host(std::string_view text) {
  auto parts = url_parts(text);
  if (!parts) return std::nullopt;
  return std::move(parts->host);
}

// The block's own site address: its first "url" field, else "site", else "website".
std::optional<std::string> block_site_url(const SecretBlock& b) {
  for (const char* name : {"url", "site", "website"})
    for (const auto& f : b.fields)
      if (f.key == name) return f.value;
  return std::nullopt;
}

// The key must be exactly "password"; the value is not looked at.
bool has_password(const SecretBlock& b) {
  return std::any_of(b.fields.begin(), b.fields.end(),
                     [](const SecretField& f) { return f.key == "password"; });
}

// Picks by label if one is given, then takes the only block with a password, then the only such
// block on the requested host; otherwise the error lists the labels to choose from. A label is
// taken at its word, without asking for a password field. The pointer returned points into
// `blocks`, which must outlive it.
std::expected<const SecretBlock*, std::string> select_login_block(
    const std::vector<SecretBlock>& blocks, const std::optional<std::string>& label,
    const std::optional<std::string>& host) {
  if (label) {
    for (const auto& b : blocks)
      if (b.label == *label) return &b;
    return std::unexpected(fmt::format("no secret block labelled '{}' on this page", *label));
  }
  std::vector<const SecretBlock*> candidates;
  for (const auto& b : blocks)
    if (has_password(b)) candidates.push_back(&b);
  if (candidates.empty())
    return std::unexpected("no secret block on this page has a 'password' field");
  if (candidates.size() == 1) return candidates.front();
  if (host) {
    std::vector<const SecretBlock*> on_host;
    for (const SecretBlock* b : candidates) {
      auto site = block_site_url(*b);
      // The host must be equal here, sub-domains don't count as they do in on_site. With two
      // logins and a request for "login.shop.test", a block for "shop.test" is not picked, and the
      // caller is asked for a label.
      if (site && url_host(*site) == host) on_host.push_back(b);
    }
    // Two blocks on the same host are still ambiguous and fall through to the error.
    if (on_host.size() == 1) return on_host.front();
  }
  std::string labels;
  for (const SecretBlock* b : candidates) labels += (labels.empty() ? "" : ", ") + b->label;
  return std::unexpected(fmt::format("this page has {} logins; pass 'label' to choose one of: {}",
                                     candidates.size(), labels));
}

// Whether `host` is the site's host or one of its sub-domains ("www." of the site dropped).
bool on_site(const std::string& host, std::string site) {
  if (site.starts_with("www.")) site.erase(0, 4);
  // The dot in front matters: for the site "shop.test", "login.shop.test" passes and "myshop.test"
  // does not. It works one way only, so a site "login.shop.test" does not admit "shop.test".
  return host == site || (host.size() > site.size() && host.ends_with("." + site));
}

// Every field may be left out, so {} is a valid body: the block is then chosen by its password
// field, and the form is submitted by default.
struct LoginBody {
  std::optional<std::string> label;
  std::optional<std::string> url;
  bool submit = true;
  static const core::RecordSchema& record_schema();
};

const core::RecordSchema& LoginBody::record_schema() {
  using core::field;
  using core::Presence;
  static const core::RecordSchema s{"struct BrowserLoginBody",
                                    {field<&LoginBody::label>("label", Presence::Optional),
                                     field<&LoginBody::url>("url", Presence::Optional),
                                     field<&LoginBody::submit>("submit", Presence::Optional)}};
  return s;
}

// Checks the client, the body and the extension's presence before it opens the vault, so a request
// that can't be served decrypts nothing. After that it reads the page, picks a block, compares the
// requested URL with the block's site and queues the job, which poll_browser_jobs_route hands out.
HttpResponse browser_login_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto ref = extract_path_param(req);
  if (!ref) return ref.error();
  auto body = json_body_as<LoginBody>(req);
  if (!body) return body.error();
  if (auth->scope != ClientScope::Secrets)
    return HttpResponse::text(403, "Secrets token required to request a browser login");
  BrowserJobs& jobs = req.services().browser_jobs();
  {
    // Held just for this check, so that polls are not kept waiting while the page is read and
    // decrypted.
    std::lock_guard lock(jobs.mutex);
    const auto now = jobs.clock().steady();
    // No poll yet means not connected. The age is cut to whole seconds: 89.9 s counts as 89 and
    // passes, 90 s does not. A poll time later than `now` counts as connected.
    bool connected = jobs.last_poll &&
                     (*jobs.last_poll > now || std::chrono::duration_cast<std::chrono::seconds>(
                                                   now - *jobs.last_poll) < kConnectedWithin);
    if (!connected)
      return HttpResponse::text(
          409,
          "No browser extension is connected; open the browser with the Sorvel extension paired");
  }
  auto vault = open_vault_plain(req, true);
  if (!vault) return vault.error();
  auto path = resolve_page_ref(req.services(), vault->root, *ref);
  if (!path) return HttpResponse::text(404, "no page at " + *ref);
  auto page = read_page_file(vault->root, *path);
  if (!page) return page_error_reply(page.error());
  auto opened = page_secret_blocks(std::move(*page), vault->key->span());
  if (!opened) return HttpResponse::text(opened.error().first, opened.error().second);
  const std::vector<SecretBlock> blocks = parse_secret_blocks(opened->content);
  // The decrypted page text is wiped once the blocks are parsed. From here on only `blocks` and
  // the page's title in opened->meta are used.
  core::secure_zero(opened->content.data(), opened->content.size());
  // Text that is no URL gives no host, so it can't help to choose between several logins.
  const std::optional<std::string> request_host = body->url ? url_host(*body->url) : std::nullopt;
  auto chosen = select_login_block(blocks, body->label, request_host);
  if (!chosen) return HttpResponse::text(400, chosen.error());
  const SecretBlock& block = **chosen;
  std::optional<std::string> site;
  for (const auto& b : blocks)
    if (b.label == block.label) {
      site = block_site_url(b);
      break;
    }
  // A credential goes only to its own site: a client may not name another host, nor a scheme
  // that would show the fields to the network (http for an https site) or to a script.
  if (body->url)
    if (auto site_parts = site ? url_parts(*site) : std::nullopt) {
      const auto request = url_parts(*body->url);
      // https is accepted for either kind of site, http only when the site itself is http, and
      // every other scheme is refused. A URL that did not parse fails here too.
      const bool scheme_ok =
          request && (request->scheme == "https" ||
                      (request->scheme == "http" && site_parts->scheme == "http"));
      // The order keeps `request` from being read when it is empty: scheme_ok is true only if the
      // URL was parsed.
      if (!scheme_ok || !on_site(request->host, site_parts->host))
        return HttpResponse::text(
            400, fmt::format("the url {} is not on the site of secret block '{}'", *body->url,
                             block.label));
    }
  BrowserJobPayload payload;
  // The requested address wins and the block's own site is the fallback; credential.url below
  // always carries the block's site.
  payload.url = body->url ? body->url : site;
  payload.submit = body->submit;
  payload.requested_by = auth->client_name;
  payload.credential.page_path = *path;
  payload.credential.page_title = opened->meta.title;
  payload.credential.label = block.label;
  // Going through a map sorts the fields by key and leaves one entry per key, the last value
  // winning.
  std::map<std::string, std::string> fields;
  for (const auto& f : block.fields) fields[f.key] = f.value;
  payload.credential.fields.assign(fields.begin(), fields.end());
  // assign() copied the strings into the payload, so wiping the map's values does not touch the
  // credential that is queued.
  for (auto& [k, v] : fields) core::secure_zero(v.data(), v.size());
  payload.credential.url = site;
  const std::string id = jobs.enqueue(std::move(payload));
  nlohmann::ordered_json o;
  o["job_id"] = id;
  o["state"] = "queued";
  // Read from the block, because the payload has been moved into the queue.
  o["label"] = block.label;
  return HttpResponse::json(200, core::dump_compact(o));
}

// Copies only the id, the state and the outcome into the reply, never the payload. Any client with
// auth info may ask, whatever its scope.
HttpResponse browser_login_status_route(ApiRequest& req) {
  auto auth = auth_info_of(req);
  if (!auth) return auth.error();
  auto id = extract_path_param(req);
  if (!id) return id.error();
  BrowserJobs& jobs = req.services().browser_jobs();
  nlohmann::ordered_json o;
  {
    std::lock_guard lock(jobs.mutex);
    // Swept before the search, so the answer reflects the job's age at this moment even if no
    // extension is polling.
    jobs.sweep(jobs.clock().steady());
    auto it = std::find_if(jobs.jobs.begin(), jobs.jobs.end(),
                           [&](const BrowserJob& j) { return j.id == *id; });
    if (it == jobs.jobs.end()) return HttpResponse::text(404, "no such login job");
    o["id"] = it->id;
    o["state"] = std::string(browser_job_state_name(it->state));
    // Left out until they are set, which browser_job_result_route does when the extension reports.
    if (it->ok) o["ok"] = *it->ok;
    if (it->message) o["message"] = *it->message;
  }
  return HttpResponse::json(200, core::dump_compact(o));
}

}  // namespace

// Both methods share one pattern because a path has one parameter name: it is a page reference for
// POST and a job id for GET.
void add_browser_login_routes(RouteTable& table) {
  table.add("POST", "/api/browser/login/{page_or_job}", browser_login_route);
  table.add("GET", "/api/browser/login/{page_or_job}", browser_login_status_route);
}

}  // namespace sorvel
