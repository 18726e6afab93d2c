#pragma once
// Password health and vault statistics. `scan_password_health` rates every password-like value
// of the vault's secret blocks and marks the values stored more than once; the security scan
// of the vault records raises its weak- and reused-password alerts from `score` and `reused`.
// The values themselves never leave the scan. The statistics read no secret at all.

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "app/pages/page_files.h"

namespace sorvel {

struct HealthEntry {
  std::string page_title;
  std::string page_path;
  std::string label;
  std::uint8_t score = 0;  // of the value's PasswordStrength, 0..4
  std::string label_text;  // its label, "Very Weak" to "Very Strong"
  std::string crack_time;
  double entropy_bits = 0;
  bool reused = false;  // the same bytes stand in another entry of the same scan
};

struct HealthScan {
  std::vector<HealthEntry> entries;           // in scan order
  std::map<std::uint8_t, std::uint64_t> by_score;  // scores no entry has are absent
  std::uint64_t total = 0;
  std::uint64_t reused_count = 0;  // entries with `reused`, occurrences not values
};

// Pages in load_all_pages order; a block that cannot be opened yields nothing.
core::PageResult<HealthScan> scan_password_health(const std::filesystem::path& root,
                                                  std::span<const std::uint8_t> master_key);
// {"entries": [...], "summary": {"total", "by_score", "reused_count"}}
std::string health_report_json(const HealthScan& scan);

struct VaultStatsReport {
  std::uint64_t total_pages = 0;
  std::uint64_t total_folders = 0;  // distinct front-matter folders
  std::uint64_t total_secrets = 0;  // blocks found in the stored contents
  std::uint64_t total_tags = 0;     // distinct tags
  std::uint64_t total_size_bytes = 0;
  std::map<std::string, std::uint64_t> pages_by_folder;
  double avg_secrets_per_page = 0;
  std::vector<std::pair<std::string, std::uint64_t>> top_tags;  // at most 20, most used first
};

// Over the pages load_all_pages lists, in one walk that reads each file once and keeps only
// the counts: sizes are those of the files as read (links followed).
VaultStatsReport vault_stats(const std::filesystem::path& root);
std::string vault_stats_json(const VaultStatsReport& report);

}  // namespace sorvel
