#pragma once
// The user's automation rules: the plain store `automation-rules.json`, one object whose
// `rules` are kept in list order. The program stores them for the interface and hands them
// back; nothing in it evaluates or carries out a rule.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/util/record.h"
#include "core/vault/atomic_write.h"

namespace sorvel {

inline constexpr std::string_view kAutomationRulesFile = "automation-rules.json";

// The kinds, in their declared order (that of the "type" words).
struct AutoTagDomain {
  friend bool operator==(const AutoTagDomain&, const AutoTagDomain&) = default;
};
struct AutoFolder {
  std::string source;
  std::string target_folder;
  friend bool operator==(const AutoFolder&, const AutoFolder&) = default;
};
struct AutoArchive {
  std::uint32_t days = 0;
  friend bool operator==(const AutoArchive&, const AutoArchive&) = default;
};
struct PasswordRotation {
  std::uint32_t interval_days = 0;
  std::vector<std::string> credential_filter;
  friend bool operator==(const PasswordRotation&, const PasswordRotation&) = default;
};
struct AutoPin {
  std::uint32_t min_uses = 0;
  friend bool operator==(const AutoPin&, const AutoPin&) = default;
};
using RuleType = std::variant<AutoTagDomain, AutoFolder, AutoArchive, PasswordRotation, AutoPin>;

// An object whose "type" names the kind (anywhere among its keys), the kind's parameters
// beside it, every one required.
core::FieldError read_rule_type(const nlohmann::json& v, RuleType& out);
// "type" first, then the parameters in their order.
void write_rule_type(nlohmann::ordered_json& out, const RuleType& kind);

struct AutomationRule {
  std::string id;
  std::string name;
  bool enabled = false;
  RuleType rule_type;
  std::string created_at;
  static const core::RecordSchema& record_schema();
  friend bool operator==(const AutomationRule&, const AutomationRule&) = default;
};

// Empty when the file is missing, unreadable or does not parse (one bad rule empties it).
std::vector<AutomationRule> load_automation_rules(const std::filesystem::path& vault_root);
// Replaces the first rule of its id in place, or appends it.
core::IoResult<void> save_automation_rule(const std::filesystem::path& vault_root,
                                          const AutomationRule& rule);
// Removes every rule of the id; written also when none matched.
core::IoResult<void> delete_automation_rule(const std::filesystem::path& vault_root,
                                            std::string_view id);
// Switches the first rule of the id and gives its new value; "Rule not found" (nothing
// written) when there is none.
std::expected<bool, std::string> toggle_automation_rule(const std::filesystem::path& vault_root,
                                                        std::string_view id);

}  // namespace sorvel
