/*
 * Finds which password candidates in a vault's secret blocks are known from breaches and reports
 * each occurrence. run_breach_check opens the pages that hold blocks, hashes their candidates and
 * asks query_breach_range about digests not yet in its per-run cache. breach_count_in searches the
 * answer and passes the matching line's count to parse_count. A failed request or a malformed
 * count travels up as a crypto error and ends the run. breach_report_json turns a finished report
 * into compact JSON.
 */
#include "app/utilities/breach.h"

#include <openssl/evp.h>

#include <unordered_map>

#include "app/pages/listing.h"
#include "app/pages/secret.h"
#include "app/utilities/password_candidates.h"
#include "core/pages/text.h"
#include "core/util/ascii.h"
#include "core/util/json.h"

namespace sorvel {
namespace {

core::PageError crypto(std::string text) { return core::PageError::crypto(std::move(text)); }

// An unsigned 64-bit decimal with an optional "+", with the reasons of a strict integer parse.
core::PageResult<std::uint64_t> parse_count(std::string_view text) {
  auto fail = [](const char* why) { return std::unexpected(crypto(std::string("HIBP count parse error: ") + why)); };
  if (text.empty()) return fail("cannot parse integer from empty string");
  std::string_view digits = text;
  // One sign is dropped, so "+7" gives 7, while "+" alone and "++7" are refused as invalid digits.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fail("invalid digit found in string");
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, since unsigned arithmetic would wrap silently. With n at
    // 1844674407370955161 a digit 5 still fits and gives exactly UINT64_MAX, but for a digit 6 the
    // limit drops to 1844674407370955160 and the count is refused.
    if (n > (UINT64_MAX - d) / 10) return fail("number too large to fit in target type");
    n = n * 10 + d;
  }
  return n;
}

}  // namespace

std::string sha1_hex_upper(std::string_view value) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(value.data(), value.size(), digest, &len, EVP_sha1(), nullptr);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(40);
  // The high half of a byte comes first, so 0xAF becomes "AF"; SHA-1's 20 bytes fill the 40
  // reserved characters.
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

core::PageResult<std::uint64_t> breach_count_in(std::string_view body, std::string_view suffix) {
  // The first matching line decides even when its count does not parse: the error is returned and
  // no later line is tried. Lines without a colon are skipped, and the counts of other suffixes
  // are not parsed.
  for (std::string_view line : core::split_lines(body)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!core::ascii_iequals(core::trim_unicode(line.substr(0, colon)), suffix)) continue;
    return parse_count(core::trim_unicode(line.substr(colon + 1)));
  }
  return 0;
}

core::PageResult<std::uint64_t> query_breach_range(std::string_view value, const BreachEndpoint& endpoint) {
  const std::string digest = sha1_hex_upper(value);
  net::HttpRequest request;
  request.url = endpoint.base_url + "/range/" + digest.substr(0, 5);
  request.headers = {{"User-Agent", "Sorvel-VaultUtility"}};
  net::HttpOptions options;
  options.allowed = endpoint.allowed;
  options.head_timeout = endpoint.head_timeout;
  options.body_timeout = endpoint.body_timeout;
  auto answer = net::http_request(request, options);
  if (!answer) {
    const bool body = answer.error().kind == net::HttpError::Kind::Body ||
                      answer.error().kind == net::HttpError::Kind::TooLarge;
    return std::unexpected(
        crypto((body ? "HIBP response read failed: " : "HIBP request failed: ") + answer.error().message));
  }
  // A refusal or an outage is no statement about the value: reported, never taken as "clean".
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(crypto("HIBP request failed: HTTP status " + std::to_string(answer->status)));
  // This cut has to agree with the one in the URL. The answer lists the 35 digits that follow the
  // 5 sent, so any other split would match nothing and give 0.
  return breach_count_in(answer->body, std::string_view(digest).substr(5));
}

core::PageResult<BreachReport> run_breach_check(const std::filesystem::path& root,
                                                std::span<const std::uint8_t> master_key,
                                                const BreachEndpoint& endpoint) {
  BreachReport report;
  // Counts by the value's digest, so the cache holds no value in the clear.
  std::unordered_map<std::string, std::uint64_t> cache;
  for (const Page& page : load_all_pages(root)) {
    // A plain text search spares pages without an opener the decryption.
    if (page.content.find(":::secret[") == std::string::npos) continue;
    const core::SecretString opened = open_secret_blocks(page.content, master_key);
    for (const PasswordCandidate& c : collect_password_candidates(opened.view())) {
      const std::string digest = sha1_hex_upper(c.value.view());
      auto hit = cache.find(digest);
      if (hit == cache.end()) {
        auto count = query_breach_range(c.value.view(), endpoint);
        // Entries gathered so far are dropped with the error, so a report that is returned covers
        // all candidates collected.
        if (!count) return std::unexpected(count.error());
        hit = cache.emplace(digest, *count).first;
      }
      // Counted per occurrence: a breached value found on two pages costs one request but adds 2
      // here and two entries.
      ++report.total_checked;
      if (hit->second > 0) report.entries.push_back({page.meta.title, page.path, c.label, hit->second});
    }
  }
  report.total_breached = report.entries.size();
  return report;
}

std::string breach_report_json(const BreachReport& r) {
  // Starting from array() makes a report without entries print [] where a default value would
  // print null.
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const BreachEntry& e : r.entries) {
    nlohmann::ordered_json j;
    j["page_title"] = e.page_title;
    j["page_path"] = e.page_path;
    j["label"] = e.label;
    j["breach_count"] = e.breach_count;
    entries.push_back(std::move(j));
  }
  nlohmann::ordered_json out;
  out["entries"] = std::move(entries);
  out["total_checked"] = r.total_checked;
  out["total_breached"] = r.total_breached;
  return core::dump_compact(out);
}

}  // namespace sorvel
