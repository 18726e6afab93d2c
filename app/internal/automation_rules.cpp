#include "app/internal/automation_rules.h"

#include "app/internal/record_store.h"

namespace sorvel {
namespace fs = std::filesystem;
using core::field;
using nlohmann::ordered_json;

namespace {

struct AutomationConfig {
  std::vector<AutomationRule> rules;
  static const core::RecordSchema& record_schema() {
    static const core::RecordSchema s{"struct AutomationConfig",
                                      {field<&AutomationConfig::rules>("rules")}};
    return s;
  }
};

// The parameter records of the kinds that have parameters.
template <class T>
struct Params;
template <>
struct Params<AutoFolder> {
  static const core::RecordSchema& record_schema() {
    static const core::RecordSchema s{
        "struct variant RuleType::AutoFolder",
        {field<&AutoFolder::source>("source"), field<&AutoFolder::target_folder>("target_folder")}};
    return s;
  }
};
template <>
struct Params<AutoArchive> {
  static const core::RecordSchema& record_schema() {
    static const core::RecordSchema s{"struct variant RuleType::AutoArchive",
                                      {field<&AutoArchive::days>("days")}};
    return s;
  }
};
template <>
struct Params<PasswordRotation> {
  static const core::RecordSchema& record_schema() {
    static const core::RecordSchema s{
        "struct variant RuleType::PasswordRotation",
        {field<&PasswordRotation::interval_days>("interval_days"),
         field<&PasswordRotation::credential_filter>("credential_filter")}};
    return s;
  }
};
template <>
struct Params<AutoPin> {
  static const core::RecordSchema& record_schema() {
    static const core::RecordSchema s{"struct variant RuleType::AutoPin",
                                      {field<&AutoPin::min_uses>("min_uses")}};
    return s;
  }
};

// The "type" words, in the order of the kinds in RuleType.
constexpr std::string_view kKindWords[] = {"auto_tag_domain", "auto_folder", "auto_archive",
                                           "password_rotation", "auto_pin"};

template <class Kind>
core::FieldError read_kind(const nlohmann::json& v, RuleType& out) {
  Kind kind;
  if constexpr (!std::is_same_v<Kind, AutoTagDomain>) {
    if (auto e = core::read_record_value(v, Params<Kind>::record_schema(), &kind)) return e;
  }
  out = std::move(kind);
  return std::nullopt;
}

template <class Change>
core::IoResult<void> change_rules(const fs::path& root, Change change) {
  return change_store<AutomationConfig>(
      root, kAutomationRulesFile, StoreKind::Plain, {},
      [&](AutomationConfig& config) { return change(config.rules); });
}

}  // namespace

core::FieldError read_rule_type(const nlohmann::json& v, RuleType& out) {
  if (!v.is_object()) return core::invalid_type(v, "internally tagged enum RuleType");
  auto tag = v.find("type");
  if (tag == v.end()) return std::string("missing field `type`");
  std::size_t index = 0;
  if (auto e = core::read_word(
          *tag, {kKindWords[0], kKindWords[1], kKindWords[2], kKindWords[3], kKindWords[4]}, index))
    return e;
  switch (index) {
    case 0:
      return read_kind<AutoTagDomain>(v, out);
    case 1:
      return read_kind<AutoFolder>(v, out);
    case 2:
      return read_kind<AutoArchive>(v, out);
    case 3:
      return read_kind<PasswordRotation>(v, out);
    default:
      return read_kind<AutoPin>(v, out);
  }
}

void write_rule_type(ordered_json& out, const RuleType& kind) {
  out = ordered_json::object();
  out["type"] = std::string(kKindWords[kind.index()]);
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (!std::is_same_v<K, AutoTagDomain>) {
          ordered_json params;
          core::write_record_value(params, Params<K>::record_schema(), &k);
          for (auto& [key, value] : params.items()) out[key] = std::move(value);
        }
      },
      kind);
}

const core::RecordSchema& AutomationRule::record_schema() {
  using R = AutomationRule;
  static const core::RecordSchema s{
      "struct AutomationRule",
      {field<&R::id>("id"), field<&R::name>("name"), field<&R::enabled>("enabled"),
       field<&R::rule_type, &read_rule_type, &write_rule_type>("rule_type"),
       field<&R::created_at>("created_at")}};
  return s;
}

std::vector<AutomationRule> load_automation_rules(const fs::path& root) {
  return load_store<AutomationConfig>(root, kAutomationRulesFile, StoreKind::Plain, {}).rules;
}

core::IoResult<void> save_automation_rule(const fs::path& root, const AutomationRule& rule) {
  return change_rules(root, [&](std::vector<AutomationRule>& rules) -> core::IoResult<void> {
    put_by_id(rules, rule);
    return {};
  });
}

core::IoResult<void> delete_automation_rule(const fs::path& root, std::string_view id) {
  return change_rules(root, [&](std::vector<AutomationRule>& rules) -> core::IoResult<void> {
    erase_by_id(rules, id);
    return {};
  });
}

std::expected<bool, std::string> toggle_automation_rule(const fs::path& root, std::string_view id) {
  bool enabled = false;
  auto saved = change_rules(root, [&](std::vector<AutomationRule>& rules) -> core::IoResult<void> {
    auto found = std::find_if(rules.begin(), rules.end(),
                              [&](const AutomationRule& r) { return r.id == id; });
    if (found == rules.end()) return std::unexpected(core::IoError{0, "Rule not found"});
    enabled = found->enabled = !found->enabled;
    return {};
  });
  if (!saved) return std::unexpected(std::move(saved.error().message));
  return enabled;
}

}  // namespace sorvel
