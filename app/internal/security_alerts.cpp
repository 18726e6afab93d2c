#include "app/internal/security_alerts.h"

#include <span>

#include "app/internal/internal_store.h"
#include "app/vault/vault_init.h"
#include "core/util/json.h"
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

std::optional<SecurityAlert> from_value(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  SecurityAlert a;
  auto text = [&](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto opt_text = [&](const char* key, std::optional<std::string>& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto flag = [&](const char* key, bool& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  if (!text("id", a.id) || !text("timestamp", a.timestamp) || !text("alert_type", a.alert_type) ||
      !text("severity", a.severity) || !text("title", a.title) ||
      !text("description", a.description) || !opt_text("page_path", a.page_path) ||
      !opt_text("label", a.label) || !flag("dismissed", a.dismissed) ||
      !flag("resolved", a.resolved))
    return std::nullopt;
  return a;
}

core::IoResult<void> write_store(const fs::path& root, core::ByteView key, const std::string& json) {
  if (auto d = ensure_internal_dir(root); !d) return d;
  auto sealed = seal_internal_text(json, key);
  if (!sealed) return std::unexpected(sealed.error());
  return write_internal_file(internal_store_path(root, kSecurityAlertsFile), *sealed, key);
}

}  // namespace

SecurityAlert SecurityAlert::make(std::string alert_type, std::string severity, std::string title,
                                  std::string description, const core::Clock& clock) {
  SecurityAlert a;
  a.id = new_uuid_v4();
  a.timestamp = core::format_rfc3339(clock.now());
  if (a.timestamp.ends_with('Z')) a.timestamp.replace(a.timestamp.size() - 1, 1, "+00:00");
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

std::vector<SecurityAlert> load_security_alerts(const fs::path& root, core::ByteView key) {
  auto text = read_internal_file(internal_store_path(root, kSecurityAlertsFile), key);
  if (!text) return {};
  auto doc = core::parse_json(*text);
  if (!doc || !doc->is_array()) return {};
  std::vector<SecurityAlert> out;
  for (const auto& e : *doc) {
    auto a = from_value(e);
    if (!a) return {};
    out.push_back(std::move(*a));
  }
  return out;
}

core::IoResult<void> save_security_alerts(const fs::path& root, core::ByteView key,
                                          const std::vector<SecurityAlert>& alerts) {
  ordered_json arr = ordered_json::array();
  for (const auto& a : alerts) arr.push_back(to_value(a));
  return write_store(root, key, core::dump_compact(arr));
}

namespace {

// Reads the store as an array of whatever it holds (elements kept as read), lets `edit` change
// it and writes it back sealed.
template <class Edit>
core::IoResult<void> edit_store(const fs::path& root, core::ByteView key, Edit edit) {
  if (auto d = ensure_internal_dir(root); !d) return d;
  ordered_json arr = ordered_json::array();
  if (auto text = read_internal_file(internal_store_path(root, kSecurityAlertsFile), key)) {
    auto doc = core::parse_ordered_json(*text);
    if (doc && doc->is_array()) arr = std::move(*doc);
  }
  edit(arr);
  return write_store(root, key, core::dump_compact(arr));
}

// Keeps the newest alerts when the appends pass the limit.
void append_capped(ordered_json& arr, std::span<const SecurityAlert> alerts) {
  for (const SecurityAlert& a : alerts) arr.push_back(to_value(a));
  if (arr.size() > kMaxSecurityAlerts)
    arr.erase(arr.begin(),
              arr.begin() + static_cast<std::ptrdiff_t>(arr.size() - kMaxSecurityAlerts));
}

// On the elements as read, so that one foreign element cannot make the rewrite drop the other
// alerts.
void mark_resolved(ordered_json& arr, std::string_view id) {
  for (auto& e : arr) {
    if (e.is_object() && e.contains("id") && e["id"].is_string() &&
        e["id"].get<std::string>() == id) {
      e["resolved"] = true;
      break;
    }
  }
}

}  // namespace

core::IoResult<void> append_security_alert(const fs::path& root, core::ByteView key,
                                           const SecurityAlert& alert) {
  return edit_store(root, key, [&](ordered_json& arr) { append_capped(arr, {&alert, 1}); });
}

core::IoResult<void> mark_alert_resolved(const fs::path& root, core::ByteView key,
                                         std::string_view id) {
  return edit_store(root, key, [&](ordered_json& arr) { mark_resolved(arr, id); });
}

core::IoResult<void> resolve_and_append_security_alerts(const fs::path& root, core::ByteView key,
                                                        const std::vector<std::string>& resolve,
                                                        const std::vector<SecurityAlert>& raise) {
  return edit_store(root, key, [&](ordered_json& arr) {
    for (const std::string& id : resolve) mark_resolved(arr, id);
    append_capped(arr, raise);
  });
}

}  // namespace sorvel
