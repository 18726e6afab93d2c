/*
 * Keeps security alerts in one sealed JSON array and edits it at two levels. Loads and whole-list
 * saves use typed alerts; flags and appends work on the raw JSON elements, so an entry that does
 * not parse as an alert survives them. For a scan, `ScanAlertsBase::read` resolves the open
 * findings and turns each element into text, and `json` joins those texts with the raised ones
 * under the cap. `replace_scan_alerts` runs both steps inside a single store change.
 */
#include "app/internal/security_alerts.h"

#include <unordered_set>

#include "app/internal/record_store.h"
#include "app/vault/vault_init.h"
#include "core/util/time.h"

namespace sorvel {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Sets `flag` on the first element whose id is `id`, on the elements as read, so that one
// foreign element cannot make the rewrite drop the other alerts.
void set_first_flag(ordered_json& elements, std::string_view id, const char* flag) {
  for (auto& e : elements) {
    // The order of the tests matters: indexing a number such as 7 by key throws, and so does
    // `get_ref` on an id that is not a string.
    if (e.is_object() && e.contains("id") && e["id"].is_string() &&
        e["id"].get_ref<const std::string&>() == id) {
      e[flag] = true;
      break;
    }
  }
}

// The same for every id of `ids` in one pass: a scan resolves hundreds of alerts at once.
void set_first_flags(ordered_json& elements, std::unordered_set<std::string> ids,
                     const char* flag) {
  for (auto& e : elements) {
    if (ids.empty()) break;
    if (!e.is_object()) continue;
    auto id = e.find("id");
    if (id == e.end() || !id->is_string()) continue;
    // Erasing the id makes a second element with the same id stay unflagged: for ids {a, b} and
    // elements a, a, b, the first and third are set. The erase is finished with the string before
    // `e[flag]` may add a key, which can invalidate `id`, as an ordered_json object keeps its
    // members in a vector.
    if (ids.erase(id->get_ref<const std::string&>()) > 0) e[flag] = true;
  }
}

core::IoResult<void> set_first_flag(const fs::path& root, core::ByteView key, std::string_view id,
                                    const char* flag) {
  return change_store_elements(root, kSecurityAlertsFile, StoreKind::Sealed, key,
                               [&](ordered_json& elements) { set_first_flag(elements, id, flag); });
}

// The cap is applied once, after all the appends: 499 stored and 3 raised make 502, and the two
// oldest go.
void append_newest(ordered_json& elements, const std::vector<SecurityAlert>& alerts) {
  for (const SecurityAlert& a : alerts) elements.push_back(core::write_json_value(a));
  keep_newest(elements, kMaxSecurityAlerts);
}

// Other types, such as the rotation reminders' `password_expiry`, are not findings, so a scan
// leaves them open.
bool is_scan_finding(const SecurityAlert& a) {
  return a.alert_type == kWeakPasswordAlert || a.alert_type == kReusedPasswordAlert;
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

// Callable on an rvalue only, so it chains onto `make` without copying the alert. The trailing
// underscores keep the parameters from hiding the members they fill.
SecurityAlert SecurityAlert::with_location(std::string page_path_, std::string label_) && {
  page_path = std::move(page_path_);
  label = std::move(label_);
  // `*this` is an lvalue even here; without the move the return would copy every string.
  return std::move(*this);
}

std::string SecurityAlert::to_json() const {
  return core::dump_compact(core::write_json_value(*this));
}

const core::RecordSchema& SecurityAlert::record_schema() {
  using core::field;
  using core::Presence;
  // `finding_alert_text` in the security scan writes these same keys by hand in this order, so a
  // change to a key or its place must be made there too.
  static const core::RecordSchema s{
      "struct SecurityAlert",
      {field<&SecurityAlert::id>("id"), field<&SecurityAlert::timestamp>("timestamp"),
       field<&SecurityAlert::alert_type>("alert_type"), field<&SecurityAlert::severity>("severity"),
       field<&SecurityAlert::title>("title"), field<&SecurityAlert::description>("description"),
       field<&SecurityAlert::page_path>("page_path", Presence::Optional),
       field<&SecurityAlert::label>("label", Presence::Optional),
       field<&SecurityAlert::dismissed>("dismissed"), field<&SecurityAlert::resolved>("resolved")}};
  return s;
}

std::vector<SecurityAlert> load_security_alerts(const fs::path& root, core::ByteView key) {
  return load_store<std::vector<SecurityAlert>>(root, kSecurityAlertsFile, StoreKind::Sealed, key);
}

// Replaces whatever the store held with `alerts` as given. The cap is not applied here; a longer
// list is cut by the next append.
core::IoResult<void> save_security_alerts(const fs::path& root, core::ByteView key,
                                          const std::vector<SecurityAlert>& alerts) {
  return change_store<std::vector<SecurityAlert>>(
      root, kSecurityAlertsFile, StoreKind::Sealed, key,
      [&](std::vector<SecurityAlert>& stored) { stored = alerts; });
}


core::IoResult<void> append_security_alert(const fs::path& root, core::ByteView key,
                                           const SecurityAlert& alert) {
  return append_store_element(root, kSecurityAlertsFile, StoreKind::Sealed, key,
                              core::write_json_value(alert), kMaxSecurityAlerts);
}

core::IoResult<void> mark_alert_resolved(const fs::path& root, core::ByteView key,
                                         std::string_view id) {
  return set_first_flag(root, key, id, "resolved");
}

core::IoResult<void> mark_alert_dismissed(const fs::path& root, core::ByteView key,
                                          std::string_view id) {
  return set_first_flag(root, key, id, "dismissed");
}

ScanAlertsBase ScanAlertsBase::read(const std::optional<std::string>& current) {
  ScanAlertsBase base;
  std::optional<ordered_json> elements;
  if (current) {
    auto doc = core::parse_ordered_json(*current);
    if (doc && doc->is_array()) elements = std::move(*doc);
  }
  // True for a text such as `{}` or broken JSON. It stays false for no text at all and for `[]`,
  // though both of these also give a base without elements.
  base.current_unparsable = current && !elements;
  if (!elements) return base;
  // The findings are those of the strict reading, as a load would give them: a store that does
  // not read as alerts resolves nothing. Each resolution marks the first element of its id, as
  // resolving that id on its own would.
  auto alerts = core::read_json_text<std::vector<SecurityAlert>>(core::dump_compact(*elements));
  if (alerts) {
    // Findings already resolved are collected too; setting their flag again changes nothing.
    std::unordered_set<std::string> ids;
    for (const SecurityAlert& a : *alerts)
      if (is_scan_finding(a) && !a.dismissed) ids.insert(a.id);
    set_first_flags(*elements, std::move(ids), "resolved");
  }
  // The texts are made after the flags are set, so they carry the resolutions. This runs even when
  // the strict reading failed: `[7, finding]` keeps both elements, the finding unresolved.
  base.elements.reserve(elements->size());
  for (const ordered_json& e : *elements) base.elements.push_back(core::dump_compact(e));
  return base;
}

std::string ScanAlertsBase::json(std::span<const std::string> raised) const {
  // As keep_newest after the appends: the oldest go first, stored ones before raised ones.
  const std::size_t total = elements.size() + raised.size();
  // The comparison keeps the unsigned subtraction from wrapping. With 480 stored and 30 raised,
  // the total is 510 and the first 10 stored elements are dropped.
  const std::size_t drop = total > kMaxSecurityAlerts ? total - kMaxSecurityAlerts : 0;
  std::string out = "[";
  // Two brackets, then a comma counted for each element: never less than the text needs, so
  // appending does not reallocate.
  std::size_t size = 2;
  for (std::size_t i = drop; i < elements.size(); ++i) size += elements[i].size() + 1;
  for (const std::string& r : raised) size += r.size() + 1;
  out.reserve(size);
  auto add = [&out](std::string_view element) {
    // `out` starts as the bracket alone, so a size above 1 means an element is already there.
    if (out.size() > 1) out += ',';
    out += element;
  };
  for (std::size_t i = drop; i < elements.size(); ++i) add(elements[i]);
  // Raised alerts are dropped only once the stored ones are used up: 490 stored and 1000 raised
  // give a drop of 990, so no stored element is written and the raised ones start at index 500.
  for (std::size_t i = drop > elements.size() ? drop - elements.size() : 0; i < raised.size(); ++i)
    add(raised[i]);
  out += ']';
  return out;
}

core::IoResult<void> replace_scan_alerts(const fs::path& root, core::ByteView key,
                                         const std::vector<SecurityAlert>& raised) {
  return change_internal_store(
      root, kSecurityAlertsFile, StoreKind::Sealed, key,
      [&raised](const std::optional<std::string>& current) -> core::IoResult<StoreEdit> {
        // Read inside the change, from the text it hands over, so the findings resolved are those
        // of the very text being replaced.
        ScanAlertsBase base = ScanAlertsBase::read(current);
        std::vector<std::string> texts;
        for (const SecurityAlert& a : raised) texts.push_back(a.to_json());
        return StoreEdit{base.json(texts), base.current_unparsable};
      });
}

core::IoResult<void> resolve_and_append_security_alerts(const fs::path& root, core::ByteView key,
                                                        const std::vector<std::string>& resolve,
                                                        const std::vector<SecurityAlert>& raise) {
  return change_store_elements(root, kSecurityAlertsFile, StoreKind::Sealed, key,
                               [&](ordered_json& elements) {
                                 // Resolving comes before the append, so the flags can land only
                                 // on stored alerts, not on those raised in this call.
                                 for (const std::string& id : resolve)
                                   set_first_flag(elements, id, "resolved");
                                 append_newest(elements, raise);
                               });
}

}  // namespace sorvel
