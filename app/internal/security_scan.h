#pragma once
// What the security scan makes of the password-health rating of the vault's credentials: a
// weak-password alert for every credential scored 0 or 1, a reused-password alert for every one
// whose value stands elsewhere too, and the health score of the snapshot it records.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/internal/security_alerts.h"

namespace sorvel {

// Scores 0 and 1 are weak.
constexpr bool is_weak_score(std::uint8_t score) { return score <= 1; }

// "critical" for score 0, "high" for 1; located at the credential's page and block label.
SecurityAlert weak_password_alert(std::string page_path, std::string label, std::uint8_t score,
                                  std::string_view label_text, std::string_view crack_time,
                                  const core::Clock& clock = core::SystemClock::instance());
SecurityAlert reused_password_alert(std::string page_path, std::string label,
                                    const core::Clock& clock = core::SystemClock::instance());

struct HealthEntry;

// The compact text of the alert that a finding raises (SecurityAlert::to_json of the weak- or
// the reused-password alert of the entry, with this id and time), written without building the
// alert: the scan writes hundreds of them once the rating is done.
std::string finding_alert_text(const HealthEntry& entry, bool weak, std::string_view id,
                               core::UtcTime time);

// 100 with no credentials; else 100 − (weak + reused) × 100 / total, truncated, never below 0.
std::uint32_t health_score(std::uint64_t total, std::uint64_t weak, std::uint64_t reused);

// Rates the vault's credentials, resolves the open weak- and reused-password alerts of earlier
// scans, raises one alert per finding (an entry both weak and reused raises the weak one first)
// and records a health snapshot. The alert store and the health history change together or not
// at all. Answers how many alerts it raised; fails with the scan's page error text, or the I/O
// text of a store that could not be written.
std::expected<std::uint32_t, std::string> run_security_scan(
    const std::filesystem::path& vault_root, core::ByteView master_key,
    const core::Clock& clock = core::SystemClock::instance());

}  // namespace sorvel
