/*
 * Builds two reports over a vault's pages and turns each into compact JSON. The password scan
 * opens secret blocks with the master key, rates the values found in them, then makes a second
 * pass that groups equal values to flag reuse. The statistics need no key: one walk counts pages,
 * folders, tags, blocks and bytes, and the averages and rankings are derived once it ends. The
 * JSON functions copy finished results and compute nothing themselves.
 */
#include "app/utilities/health.h"

#include <algorithm>
#include <unordered_map>

#include "app/generator/strength.h"
#include "app/pages/listing.h"
#include "app/pages/secret.h"
#include "app/pages/secret_ages.h"
#include "app/utilities/password_candidates.h"
#include "core/util/json.h"
#include "core/util/utf8.h"

namespace sorvel {

core::PageResult<HealthScan> scan_password_health(const std::filesystem::path& root,
                                                  std::span<const std::uint8_t> master_key) {
  HealthScan scan;
  // The values, kept only until the reuse is known; the map's keys point into them.
  std::vector<core::SecretString> values;
  std::unordered_map<std::string_view, std::vector<std::size_t>> positions;
  for (const Page& page : load_all_pages(root)) {
    // The generator's history holds copies of passwords in use: counted, each would be
    // "reused" against itself, and passwords never taken up would count as weak ones.
    if (is_password_history_page(page.meta) || page.content.find(":::secret[") == std::string::npos) continue;
    const core::SecretString opened = open_secret_blocks(page.content, master_key);
    for (PasswordCandidate& c : collect_password_candidates(opened.view())) {
      const PasswordStrength s = password_strength_report(c.value.view());
      scan.entries.push_back({page.meta.title, page.path, std::move(c.label), s.score, s.label,
                              s.crack_time_display, s.entropy_bits, false});
      // Moved last, because the rating above still reads the value. Entry and value are appended
      // in step, so index i means the same password in both vectors; the reuse pass relies on
      // that.
      values.push_back(std::move(c.value));
    }
  }
  // Filled only once `values` has stopped growing: an append can reallocate the vector and move
  // its strings, which could leave views taken earlier dangling.
  positions.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) positions[values[i].view()].push_back(i);
  for (const auto& [value, at] : positions) {
    if (at.size() < 2) continue;
    for (std::size_t i : at) scan.entries[i].reused = true;
    // Adds occurrences: one value held by four entries adds 4, not 1.
    scan.reused_count += at.size();
  }
  for (const HealthEntry& e : scan.entries) ++scan.by_score[e.score];
  scan.total = scan.entries.size();
  return scan;
}

std::string health_report_json(const HealthScan& scan) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const HealthEntry& e : scan.entries) {
    nlohmann::ordered_json j;
    j["page_title"] = e.page_title;
    j["page_path"] = e.page_path;
    j["label"] = e.label;
    j["score"] = e.score;
    j["label_text"] = e.label_text;
    j["crack_time"] = e.crack_time;
    j["entropy_bits"] = e.entropy_bits;
    j["reused"] = e.reused;
    entries.push_back(std::move(j));
  }
  nlohmann::ordered_json by_score = nlohmann::ordered_json::object();
  // JSON keys must be strings; to_string widens the 8-bit score to an integer, so score 0 becomes
  // "0" and not a control character.
  for (const auto& [score, n] : scan.by_score) by_score[std::to_string(score)] = n;
  nlohmann::ordered_json out;
  out["entries"] = std::move(entries);
  out["summary"]["total"] = scan.total;
  out["summary"]["by_score"] = std::move(by_score);
  out["summary"]["reused_count"] = scan.reused_count;
  return core::dump_compact(out);
}

VaultStatsReport vault_stats(const std::filesystem::path& root) {
  VaultStatsReport r;
  std::map<std::string, std::uint64_t> tags;
  // load_all_pages' walk and its rule for a page (UTF-8 text with readable front matter), each
  // file opened in its folder and read once, its size taken from the open file.
  walk_page_files_at(root, root, PageWalkSkip::HiddenAndMedia, [&](const PageFileAt& file) {
    // Added to the total only after the text has passed as a page, so rejected files contribute no
    // bytes.
    std::uint64_t size = 0;
    const auto text = read_page_file_at(file, &size);
    if (!text || !core::is_valid_utf8(*text)) return;
    const auto page = split_frontmatter(*text);
    if (!page) return;
    ++r.total_pages;
    ++r.pages_by_folder[page->meta.folder];
    // Counts mentions, not pages: a page that lists `work` twice adds 2.
    for (const std::string& tag : page->meta.tags) ++tags[tag];
    r.total_secrets += find_secret_blocks(page->body).size();
    r.total_size_bytes += size;
  });
  r.total_folders = r.pages_by_folder.size();
  r.total_tags = tags.size();
  r.avg_secrets_per_page =
      r.total_pages == 0 ? 0.0 : static_cast<double>(r.total_secrets) / static_cast<double>(r.total_pages);
  r.top_tags.assign(tags.begin(), tags.end());
  // The map hands over the tags in byte order and the stable sort keeps that order among equal
  // counts, so ties rank the same on every run.
  std::stable_sort(r.top_tags.begin(), r.top_tags.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // Cut after sorting, so the most used stay. `total_tags` came from the full map: 25 distinct
  // tags still report 25 beside a list of 20.
  if (r.top_tags.size() > 20) r.top_tags.resize(20);
  return r;
}

std::string vault_stats_json(const VaultStatsReport& r) {
  nlohmann::ordered_json out;
  out["total_pages"] = r.total_pages;
  out["total_folders"] = r.total_folders;
  out["total_secrets"] = r.total_secrets;
  out["total_tags"] = r.total_tags;
  out["total_size_bytes"] = r.total_size_bytes;
  // Set explicitly, so that a vault without pages gives {} and not null.
  out["pages_by_folder"] = nlohmann::ordered_json::object();
  for (const auto& [folder, n] : r.pages_by_folder) out["pages_by_folder"][folder] = n;
  out["avg_secrets_per_page"] = r.avg_secrets_per_page;
  out["top_tags"] = nlohmann::ordered_json::array();
  for (const auto& [tag, n] : r.top_tags) out["top_tags"].push_back(nlohmann::ordered_json::array({tag, n}));
  return core::dump_compact(out);
}

}  // namespace sorvel
