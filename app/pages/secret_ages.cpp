#include "app/pages/secret_ages.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "app/pages/listing.h"
#include "core/pages/frontmatter.h"
#include "core/pages/text.h"
#include "core/util/ascii.h"

namespace sorvel {

bool is_password_history_page(const PageMeta& m) {
  return m.folder == "Generated password history" ||
         std::find(m.tags.begin(), m.tags.end(), "generated-password-history") != m.tags.end();
}

namespace {

bool is_credential_key(std::string_view key) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "password", "pass", "pwd", "token", "secret", "key", "apikey", "api_key", "api-key"};
  return std::any_of(kNames.begin(), kNames.end(), [&](auto n) { return core::ascii_iequals(key, n); });
}

}  // namespace

std::string SecretAge::to_json() const {
  std::string out = "{\"page_path\":";
  write_json_string(out, page_path);
  out += ",\"page_title\":";
  write_json_string(out, page_title);
  out += ",\"label\":";
  write_json_string(out, label);
  out += ",\"field\":";
  write_json_string(out, field);
  out += ",\"since\":\"" + core::format_rfc3339(since) + "\",\"age_days\":" +
         std::to_string(age_days) + ",\"basis\":";
  write_json_string(out, basis);
  out += '}';
  return out;
}

std::string secret_ages_report_json(std::uint32_t max_age_days, const std::vector<SecretAge>& due) {
  std::string out = "{\"max_age_days\":" + std::to_string(max_age_days) + ",\"due\":[";
  // g++ 12 -Wrestrict: a false report (memcpy overlap, char_traits.h) for literal + string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  for (std::size_t i = 0; i < due.size(); ++i) out += (i ? "," : "") + due[i].to_json();
#pragma GCC diagnostic pop
  return out + "]}";
}

core::PageResult<std::vector<SecretAge>> scan_secret_ages(const std::filesystem::path& root,
                                                          MasterKey key,
                                                          std::uint32_t max_age_days,
                                                          core::UtcTime now,
                                                          std::stop_token stop) {
  std::vector<SecretAge> out;
  if (max_age_days == 0) return out;
  auto pages = load_all_pages(root, stop);

  std::unordered_map<std::string, core::UtcTime> history;
  for (const auto& page : pages) {
    if (!is_password_history_page(page.meta)) continue;
    for (const auto& block : parse_secret_blocks(decrypt_secret_blocks(page.content, key))) {
      auto pw = std::find_if(block.fields.begin(), block.fields.end(),
                             [](const SecretField& f) { return f.key == "password"; });
      if (pw == block.fields.end()) continue;
      core::UtcTime date = page.meta.updated_at;
      auto gen = std::find_if(block.fields.begin(), block.fields.end(),
                              [](const SecretField& f) { return f.key == "generated"; });
      if (gen != block.fields.end())
        if (auto t = core::parse_page_time(gen->value)) date = *t;
      auto [it, inserted] = history.emplace(pw->value, date);
      if (!inserted && date > it->second) it->second = date;
    }
  }

  for (const auto& page : pages) {
    if (stop.stop_requested()) break;
    if (is_password_history_page(page.meta) || page.content.find(":::secret[") == std::string::npos)
      continue;
    for (const auto& block : parse_secret_blocks(decrypt_secret_blocks(page.content, key))) {
      bool never = std::any_of(block.fields.begin(), block.fields.end(), [](const SecretField& f) {
        return f.key == "url_match" && core::ascii_iequals(core::trim_unicode(f.value), "never");
      });
      if (never) continue;
      for (const auto& f : block.fields) {
        if (!is_credential_key(f.key) || core::trim_unicode(f.value).empty()) continue;
        auto h = history.find(f.value);
        core::UtcTime since = h != history.end() ? h->second : page.meta.updated_at;
        std::int64_t age = (now.secs - since.secs) / 86400;
        if (age < static_cast<std::int64_t>(max_age_days)) continue;
        out.push_back({page.path, page.meta.title, block.label, f.key, since, age,
                       h != history.end() ? "generated" : "page_updated"});
      }
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const SecretAge& a, const SecretAge& b) {
    if (a.age_days != b.age_days) return a.age_days > b.age_days;
    return a.page_path < b.page_path;
  });
  return out;
}

}  // namespace sorvel
