#pragma once
// The vault's security alerts: the sealed store `security-alerts.json`, one JSON array of
// alerts, oldest first, at most 500 kept by an append. Raised by the security scan and the
// rotation reminders, listed, dismissed and resolved by the interface.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/pages/internal_store.h"
#include "core/crypto/aead.h"
#include "core/util/clock.h"
#include "core/vault/atomic_write.h"

namespace sorvel::core {
struct RecordSchema;
}

namespace sorvel {

inline constexpr std::string_view kSecurityAlertsFile = "security-alerts.json";
inline constexpr std::size_t kMaxSecurityAlerts = 500;
// The alert types of the security scan's findings.
inline constexpr std::string_view kWeakPasswordAlert = "weak_password";
inline constexpr std::string_view kReusedPasswordAlert = "reused_password";

struct SecurityAlert {
  std::string id;
  std::string timestamp;  // RFC 3339, offset written "+00:00"
  std::string alert_type;
  std::string severity;
  std::string title;
  std::string description;
  std::optional<std::string> page_path;
  std::optional<std::string> label;
  bool dismissed = false;
  bool resolved = false;

  // A fresh UUID v4 id and the current time.
  static SecurityAlert make(std::string alert_type, std::string severity, std::string title,
                            std::string description,
                            const core::Clock& clock = core::SystemClock::instance());
  SecurityAlert with_location(std::string page_path, std::string label) &&;

  // The ten keys in order, compact; absent location as null.
  std::string to_json() const;
  // Every key required but `page_path` and `label` (absent or null); unknown keys skipped.
  static const core::RecordSchema& record_schema();
  friend bool operator==(const SecurityAlert&, const SecurityAlert&) = default;
};

// Empty when the store is missing, unreadable or not a list of alerts (one bad entry empties
// the whole list).
std::vector<SecurityAlert> load_security_alerts(const std::filesystem::path& vault_root,
                                                core::ByteView master_key);
core::IoResult<void> save_security_alerts(const std::filesystem::path& vault_root,
                                          core::ByteView master_key,
                                          const std::vector<SecurityAlert>& alerts);
// Appends, keeping the newest 500; elements of the file that are not alerts are kept as read.
core::IoResult<void> append_security_alert(const std::filesystem::path& vault_root,
                                           core::ByteView master_key, const SecurityAlert& alert);
// Set `resolved` (or `dismissed`) on the first alert with this id; the store is rewritten in
// any case, its other elements as they were read.
core::IoResult<void> mark_alert_resolved(const std::filesystem::path& vault_root,
                                         core::ByteView master_key, std::string_view id);
core::IoResult<void> mark_alert_dismissed(const std::filesystem::path& vault_root,
                                          core::ByteView master_key, std::string_view id);

// The security scan's one change of the store: every weak- or reused-password alert that is not
// dismissed is resolved, then `raised` is appended in order, the newest 500 kept. The result is
// that of resolving each finding and appending each alert one by one, written once: a failed
// write leaves the store as it was.
core::IoResult<void> replace_scan_alerts(const std::filesystem::path& vault_root,
                                         core::ByteView master_key,
                                         const std::vector<SecurityAlert>& raised);

// The security scan's change in two parts, for a caller that reads the store beside its rating
// and appends once the findings are known. `read` takes the store's current text (none when it
// does not read) and resolves the open findings in it, keeping every element as it was read
// otherwise; `json` is the new text: those elements, then the raised alerts (their compact
// texts, SecurityAlert::to_json), the newest 500 kept. The caller may pass only the newest 500
// of the raised alerts: the text is the same.
struct ScanAlertsBase {
  std::vector<std::string> elements;  // each element's compact text
  bool current_unparsable = false;    // a text that is no JSON array
  static ScanAlertsBase read(const std::optional<std::string>& current);
  std::string json(std::span<const std::string> raised) const;
};

// Marks the alerts `resolve` (by id) resolved and appends `raise`, as the calls above one after
// the other would, in one rewrite of the store: it is changed whole or, on a failure, not at all.
core::IoResult<void> resolve_and_append_security_alerts(const std::filesystem::path& vault_root,
                                                        core::ByteView master_key,
                                                        const std::vector<std::string>& resolve,
                                                        const std::vector<SecurityAlert>& raise);

}  // namespace sorvel
