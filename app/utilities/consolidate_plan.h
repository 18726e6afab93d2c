#pragma once
// The consolidation plan: the secret blocks of chosen folders grouped by the web domain of
// their first URL-like field ("other" without one). The preview answers it; the run takes it
// back, possibly trimmed by the user, and uses each group's `domain` and its entries'
// `page_path` only.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/pages/page_files.h"
#include "core/util/record.h"

namespace sorvel {

struct ConsolidateEntry {
  std::string page_title;
  std::string page_path;
  std::string label;
  std::string domain;
  std::string updated_at;  // RFC 3339, "+00:00"
  static const core::RecordSchema& record_schema();
};

struct ConsolidateGroup {
  std::string domain;
  std::vector<ConsolidateEntry> entries;
  static const core::RecordSchema& record_schema();
};

struct ConsolidatePlan {
  std::vector<ConsolidateGroup> groups;  // by domain in byte order, "other" last
  std::uint64_t total_secrets = 0;
  std::uint64_t total_pages_scanned = 0;
  static const core::RecordSchema& record_schema();
};

// Every field required; a record may be an array of exactly its field values.
std::expected<ConsolidatePlan, std::string> read_consolidate_plan(const nlohmann::json& v);
std::string consolidate_plan_json(const ConsolidatePlan& plan);

// A block of the plan's own scan: its label (only "\]" undone) and its first URL-like field.
struct ConsolidationBlock {
  std::string label;
  std::optional<std::string> url;
};
std::vector<ConsolidationBlock> scan_consolidation_blocks(std::string_view opened);

// The host part of a URL, lower-cased, after "https://" or "http://", before "/" and ":";
// "other" when nothing is left.
std::string consolidation_domain(const std::optional<std::string>& url);

// Pages whose front-matter folder is one of `source_folders` exactly (all pages when empty).
ConsolidatePlan plan_consolidation(const std::vector<Page>& pages, std::span<const std::uint8_t> master_key,
                                   const std::vector<std::string>& source_folders);

}  // namespace sorvel
