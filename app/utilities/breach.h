#pragma once
// The breach check: every password-like value of the vault's secret blocks looked up in the
// Pwned Passwords range API by k-anonymity. Only the first five hexadecimal digits of a
// value's SHA-1 leave the device; the answer's suffixes are matched here. One request per
// distinct value per run, strictly one after the other; nothing is written or kept.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/net/http_client.h"
#include "core/pages/page_error.h"

namespace sorvel {

inline constexpr std::string_view kBreachRangeUrl = "https://api.pwnedpasswords.com";

// Where the range API is and how long to wait for it; tests point it at a loopback stand-in.
struct BreachEndpoint {
  std::string base_url = std::string(kBreachRangeUrl);
  net::AllowedAddresses allowed = net::AllowedAddresses::HttpsOnly;
  std::chrono::milliseconds head_timeout{30000};  // connecting, sending, the answer's head
  std::chrono::milliseconds body_timeout{30000};  // the answer's body
};

struct BreachEntry {
  std::string page_title;
  std::string page_path;
  std::string label;
  std::uint64_t breach_count = 0;
};

struct BreachReport {
  std::vector<BreachEntry> entries;  // breached occurrences, in scan order
  std::uint64_t total_checked = 0;   // candidates examined, repeats included
  std::uint64_t total_breached = 0;  // = entries.size()
};

// 40 upper-case hexadecimal digits.
std::string sha1_hex_upper(std::string_view value);

// The count the range API gives for the value, 0 when its suffix is not listed. Crypto errors
// "HIBP request failed: {}" (also for an answer outside 2xx, which says nothing of the value),
// "HIBP response read failed: {}" and "HIBP count parse error: {}".
core::PageResult<std::uint64_t> query_breach_range(std::string_view value, const BreachEndpoint& endpoint);

// The count of the first line "SUFFIX:COUNT" of `body` whose suffix matches (ASCII case
// ignored), or 0.
core::PageResult<std::uint64_t> breach_count_in(std::string_view body, std::string_view suffix);

core::PageResult<BreachReport> run_breach_check(const std::filesystem::path& root,
                                                std::span<const std::uint8_t> master_key,
                                                const BreachEndpoint& endpoint = {});

std::string breach_report_json(const BreachReport& report);

}  // namespace sorvel
