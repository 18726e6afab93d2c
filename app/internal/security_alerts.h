#pragma once
// The vault's security alerts: the sealed store `security-alerts.json`, one JSON array of
// alerts, oldest first, at most 500 kept by an append. Raised by the security scan and the
// rotation reminders, listed, dismissed and resolved by the interface.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/aead.h"
#include "core/util/clock.h"
#include "core/vault/atomic_write.h"

namespace sorvel::core {
struct RecordSchema;
}

namespace sorvel {

inline constexpr std::string_view kSecurityAlertsFile = "security-alerts.json";
inline constexpr std::size_t kMaxSecurityAlerts = 500;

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
// Sets `resolved` on the first alert with this id; the store is rewritten in any case, its
// other elements as they were read.
core::IoResult<void> mark_alert_resolved(const std::filesystem::path& vault_root,
                                         core::ByteView master_key, std::string_view id);

}  // namespace sorvel
