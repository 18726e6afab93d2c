#pragma once
// Valid record arguments of the vault-record and sharing commands, by the argument kinds the interface's
// command list names, for the tests that call those commands.

#include <string>

#include <nlohmann/json.hpp>

namespace sorvel::testing {

// A minimal valid record of the kind (optional keys left out); null for other kinds.
inline nlohmann::json record_argument_sample(const std::string& kind) {
  using nlohmann::json;
  if (kind == "SecurityAlert")
    return {{"id", "a1"},   {"timestamp", "t"},   {"alert_type", "custom"}, {"severity", "low"},
            {"title", "T"}, {"description", "D"}, {"dismissed", false},     {"resolved", false}};
  if (kind == "PasswordHealthSnapshot")
    return {{"timestamp", "t"},
            {"score", 1},
            {"total_credentials", 2},
            {"weak_count", 3},
            {"reused_count", 4},
            {"old_count", 5},
            {"compromised_count", 6},
            {"weak_credentials", {"w"}},
            {"reused_credentials", json::array()},
            {"compromised_credentials", json::array()}};
  if (kind == "UsageEntry")
    return {{"timestamp", "2025-01-01T00:00:00Z"},
            {"page_path", "p.md"},
            {"label", "L"},
            {"action", "copy"},
            {"source", "ui"}};
  if (kind == "ImportRecord")
    return {{"timestamp", "t"},   {"source", "csv"},           {"items_imported", 1},
            {"pages_created", 2}, {"secrets_imported", 3},     {"duplicates_skipped", 4},
            {"failures", 5},      {"target_folder", "imports"}};
  if (kind == "list of SecretField") return json::array({{{"key", "k"}, {"value", "v"}}});
  if (kind == "ShareLogEntry")
    return {{"timestamp", "t"},     {"item_title", "I"},  {"page_path", "p.md"},
            {"share_type", "page"}, {"recipient", "r@x"}, {"accessed", false},
            {"revoked", false}};
  if (kind == "AutomationRule")
    return {{"id", "rule-1"},
            {"name", "N"},
            {"enabled", true},
            {"rule_type", {{"type", "auto_archive"}, {"days", 90}}},
            {"created_at", "c"}};
  if (kind == "ExtensionPrefs")
    return {{"excluded_domains", json::array()},
            {"domain_preferences", json::array()},
            {"recently_used", json::array()}};
  if (kind == "SecretTemplate")
    return {{"id", "custom-1"},        {"name", "N"},    {"icon", "i"},
            {"fields", json::array()}, {"use_count", 0}, {"created_at", "c"}};
  if (kind == "StatsSnapshot")
    return {{"timestamp", "t"},
            {"total_pages", 1},
            {"total_secrets", 2},
            {"total_folders", 3},
            {"folder_counts", json::array()},
            {"tag_counts", json::array()}};
  return nullptr;
}

}  // namespace sorvel::testing
