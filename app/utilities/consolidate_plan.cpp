/*
 * Groups the secret blocks of selected pages by web domain and carries the resulting plan to and
 * from JSON. plan_consolidation opens each selected page, takes its blocks from
 * scan_consolidation_blocks and files them under the name consolidation_domain gives.
 * consolidate_plan_json writes the plan, and read_consolidate_plan reads it back through the
 * record schemas, so writer and schemas must agree on the field names.
 */
#include "app/utilities/consolidate_plan.h"

#include <algorithm>
#include <map>

#include "app/pages/listing.h"
#include "app/utilities/password_candidates.h"
#include "core/pages/text.h"
#include "core/util/json.h"
#include "core/util/time.h"

namespace sorvel {

// The schema is built on the first call and shared afterwards. A record given as an array is read
// by position, so the order of the fields is part of the format: swapping two of them would swap
// their values.
const core::RecordSchema& ConsolidateEntry::record_schema() {
  using T = ConsolidateEntry;
  static const core::RecordSchema s{"struct ConsolidateEntry",
                                    {core::field<&T::page_title>("page_title"),
                                     core::field<&T::page_path>("page_path"),
                                     core::field<&T::label>("label"),
                                     core::field<&T::domain>("domain"),
                                     core::field<&T::updated_at>("updated_at")},
                                    true};
  return s;
}

const core::RecordSchema& ConsolidateGroup::record_schema() {
  using T = ConsolidateGroup;
  static const core::RecordSchema s{"struct ConsolidateGroup",
                                    {core::field<&T::domain>("domain"), core::field<&T::entries>("entries")},
                                    true};
  return s;
}

const core::RecordSchema& ConsolidatePlan::record_schema() {
  using T = ConsolidatePlan;
  // The name given here appears in the reader's messages, as in "expected struct ConsolidatePlan".
  static const core::RecordSchema s{"struct ConsolidatePlan",
                                    {core::field<&T::groups>("groups"),
                                     core::field<&T::total_secrets>("total_secrets"),
                                     core::field<&T::total_pages_scanned>("total_pages_scanned")},
                                    true};
  return s;
}

std::expected<ConsolidatePlan, std::string> read_consolidate_plan(const nlohmann::json& v) {
  return core::read_json_value<ConsolidatePlan>(v);
}

std::string consolidate_plan_json(const ConsolidatePlan& plan) {
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  for (const ConsolidateGroup& g : plan.groups) {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const ConsolidateEntry& e : g.entries) {
      nlohmann::ordered_json j;
      j["page_title"] = e.page_title;
      j["page_path"] = e.page_path;
      j["label"] = e.label;
      j["domain"] = e.domain;
      j["updated_at"] = e.updated_at;
      entries.push_back(std::move(j));
    }
    nlohmann::ordered_json j;
    j["domain"] = g.domain;
    j["entries"] = std::move(entries);
    groups.push_back(std::move(j));
  }
  nlohmann::ordered_json out;
  out["groups"] = std::move(groups);
  out["total_secrets"] = plan.total_secrets;
  out["total_pages_scanned"] = plan.total_pages_scanned;
  return core::dump_compact(out);
}

std::vector<ConsolidationBlock> scan_consolidation_blocks(std::string_view opened) {
  std::vector<ConsolidationBlock> out;
  for_each_closed_block(
      opened, [&](std::string_view label, const std::vector<std::string_view>& body) {
        ConsolidationBlock block{std::string(label), std::nullopt};
        for (std::string_view line : body) {
          const std::string_view t = core::trim_unicode(line);
          // The separator is a colon with a space, so "url:x.test" is no field. Because t is
          // trimmed, "url:   " has lost its spaces and is passed over too, which lets a later
          // "site: s.test" count.
          const std::size_t sep = t.find(": ");
          if (sep == std::string_view::npos) continue;
          const std::string key = lower_key(t.substr(0, sep));
          const std::string_view value = core::trim_unicode(t.substr(sep + 2));
          // Line order decides, not the order of these keys: with "domain: a.test" above "url:
          // b.test" the block gets a.test.
          if (!value.empty() &&
              (key == "url" || key == "site" || key == "domain" || key == "website")) {
            block.url = std::string(value);
            break;
          }
        }
        // A block without such a field is kept with no url; it still counts as a secret and ends
        // up under "other".
        out.push_back(std::move(block));
      });
  return out;
}

std::string consolidation_domain(const std::optional<std::string>& url) {
  if (!url) return "other";
  std::string u = unicode_lowercase(core::trim_unicode(*url));
  std::string_view v = u;
  if (v.starts_with("https://")) v.remove_prefix(8);
  else if (v.starts_with("http://")) v.remove_prefix(7);
  // The scheme must be gone by now, or its own colon would end the host.
  // "login.shop.test:8443/path" becomes "login.shop.test:8443" and then "login.shop.test". Without
  // a "/" or ":" find gives npos and substr keeps everything.
  v = v.substr(0, v.find('/'));
  v = v.substr(0, v.find(':'));
  return v.empty() ? "other" : std::string(v);
}

ConsolidatePlan plan_consolidation(const std::vector<Page>& pages, std::span<const std::uint8_t> master_key,
                                   const std::vector<std::string>& source_folders) {
  ConsolidatePlan plan;
  std::map<std::string, std::vector<ConsolidateEntry>> by_domain;
  for (const Page& page : pages) {
    if (!source_folders.empty() &&
        std::find(source_folders.begin(), source_folders.end(), page.meta.folder) == source_folders.end())
      continue;
    // Counted before the block test, so a selected page without secrets is included.
    ++plan.total_pages_scanned;
    if (page.content.find(":::secret[") == std::string::npos) continue;
    const core::SecretString opened = open_secret_blocks(page.content, master_key);
    const std::string updated = core::format_rfc3339(page.meta.updated_at, core::UtcOffset::Numeric);
    for (ConsolidationBlock& b : scan_consolidation_blocks(opened.view())) {
      std::string domain = consolidation_domain(b.url);
      // A group comes into being only with its first entry, so none is empty, and the entries of
      // all groups add up to total_secrets.
      by_domain[domain].push_back({page.meta.title, page.path, std::move(b.label), domain, updated});
      ++plan.total_secrets;
    }
  }
  // In byte order "other" would fall between "maps.test" and "shop.test", so it is held back here
  // with its entries unmoved and appended afterwards. A URL whose host is just "other" joins the
  // same group.
  for (auto& [domain, entries] : by_domain)
    if (domain != "other") plan.groups.push_back({domain, std::move(entries)});
  if (auto other = by_domain.find("other"); other != by_domain.end())
    plan.groups.push_back({"other", std::move(other->second)});
  return plan;
}

}  // namespace sorvel
