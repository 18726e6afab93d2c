#include "app/internal/security_alerts.h"

#include "app/internal/internal_store.h"
#include "app/vault/vault_init.h"
#include "core/util/json.h"
#include "core/util/record.h"
#include "core/util/time.h"

namespace sorvel {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

ordered_json to_value(const SecurityAlert& a) {
  ordered_json j;
  j["id"] = a.id;
  j["timestamp"] = a.timestamp;
  j["alert_type"] = a.alert_type;
  j["severity"] = a.severity;
  j["title"] = a.title;
  j["description"] = a.description;
  j["page_path"] = a.page_path ? ordered_json(*a.page_path) : ordered_json(nullptr);
  j["label"] = a.label ? ordered_json(*a.label) : ordered_json(nullptr);
  j["dismissed"] = a.dismissed;
  j["resolved"] = a.resolved;
  return j;
}

// The strict reading of the whole store; none when it does not parse as a list of alerts.
std::optional<std::vector<SecurityAlert>> parse_alerts(const std::string& text) {
  auto alerts = core::read_json_text<std::vector<SecurityAlert>>(text);
  if (!alerts) return std::nullopt;
  return std::move(*alerts);
}

// The store as an array of whatever it holds, elements kept as read; none when it is not one.
std::optional<ordered_json> parse_elements(const std::string& text) {
  auto doc = core::parse_ordered_json(text);
  if (!doc || !doc->is_array()) return std::nullopt;
  return std::move(*doc);
}

// One change of the store on its elements as read: `edit` changes the array, which is then
// written back sealed. A store that is no array is kept aside and starts empty.
template <class Edit>
core::IoResult<void> edit_elements(const fs::path& root, core::ByteView key, Edit edit) {
  return change_internal_store(
      root, kSecurityAlertsFile, StoreKind::Sealed, key,
      [&](const std::optional<std::string>& current) -> core::IoResult<StoreEdit> {
        std::optional<ordered_json> arr = current ? parse_elements(*current) : std::nullopt;
        StoreEdit out;
        out.current_unparsable = current && !arr;
        if (!arr) arr = ordered_json::array();
        edit(*arr);
        out.json = core::dump_compact(*arr);
        return out;
      });
}

}  // namespace

SecurityAlert SecurityAlert::make(std::string alert_type, std::string severity, std::string title,
                                  std::string description, const core::Clock& clock) {
  SecurityAlert a;
  a.id = new_uuid_v4();
  a.timestamp = core::format_rfc3339(clock.now(), core::UtcOffset::Numeric);
  a.alert_type = std::move(alert_type);
  a.severity = std::move(severity);
  a.title = std::move(title);
  a.description = std::move(description);
  return a;
}

SecurityAlert SecurityAlert::with_location(std::string page_path_, std::string label_) && {
  page_path = std::move(page_path_);
  label = std::move(label_);
  return std::move(*this);
}

std::string SecurityAlert::to_json() const { return core::dump_compact(to_value(*this)); }

const core::RecordSchema& SecurityAlert::record_schema() {
  using core::field;
  using core::Presence;
  static const core::RecordSchema s{"struct SecurityAlert",
                                    {field<&SecurityAlert::id>("id"),
                                     field<&SecurityAlert::timestamp>("timestamp"),
                                     field<&SecurityAlert::alert_type>("alert_type"),
                                     field<&SecurityAlert::severity>("severity"),
                                     field<&SecurityAlert::title>("title"),
                                     field<&SecurityAlert::description>("description"),
                                     field<&SecurityAlert::page_path>("page_path", Presence::Optional),
                                     field<&SecurityAlert::label>("label", Presence::Optional),
                                     field<&SecurityAlert::dismissed>("dismissed"),
                                     field<&SecurityAlert::resolved>("resolved")}};
  return s;
}

std::vector<SecurityAlert> load_security_alerts(const fs::path& root, core::ByteView key) {
  auto text = read_internal_file(internal_store_path(root, kSecurityAlertsFile), key);
  if (!text) return {};
  auto alerts = parse_alerts(*text);
  return alerts ? std::move(*alerts) : std::vector<SecurityAlert>{};
}

core::IoResult<void> save_security_alerts(const fs::path& root, core::ByteView key,
                                          const std::vector<SecurityAlert>& alerts) {
  ordered_json arr = ordered_json::array();
  for (const auto& a : alerts) arr.push_back(to_value(a));
  return change_internal_store(root, kSecurityAlertsFile, StoreKind::Sealed, key,
                               [&](const std::optional<std::string>& current) -> core::IoResult<StoreEdit> {
                                 return StoreEdit{core::dump_compact(arr), current && !parse_alerts(*current)};
                               });
}

core::IoResult<void> append_security_alert(const fs::path& root, core::ByteView key,
                                           const SecurityAlert& alert) {
  return edit_elements(root, key, [&](ordered_json& arr) {
    arr.push_back(to_value(alert));
    if (arr.size() > kMaxSecurityAlerts)
      arr.erase(arr.begin(),
                arr.begin() + static_cast<std::ptrdiff_t>(arr.size() - kMaxSecurityAlerts));
  });
}

core::IoResult<void> mark_alert_resolved(const fs::path& root, core::ByteView key,
                                         std::string_view id) {
  // On the elements as read, so that one foreign element cannot make the rewrite drop the
  // other alerts.
  return edit_elements(root, key, [&](ordered_json& arr) {
    for (auto& e : arr) {
      if (e.is_object() && e.contains("id") && e["id"].is_string() &&
          e["id"].get<std::string>() == id) {
        e["resolved"] = true;
        break;
      }
    }
  });
}

}  // namespace sorvel
