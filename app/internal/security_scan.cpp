#include "app/internal/security_scan.h"

#include <fmt/core.h>

#include <algorithm>
#include <limits>

#include "app/internal/password_health.h"
#include "app/utilities/health.h"
#include "core/util/time.h"

namespace sorvel {

SecurityAlert weak_password_alert(std::string page_path, std::string label, std::uint8_t score,
                                  std::string_view label_text, std::string_view crack_time,
                                  const core::Clock& clock) {
  std::string title = fmt::format("Weak password: {}", label);
  return SecurityAlert::make(
             std::string(kWeakPasswordAlert), score == 0 ? "critical" : "high", std::move(title),
             fmt::format("Password strength is {} (score {}/4). Estimated crack time: {}. "
                         "Consider replacing with a stronger password.",
                         label_text, score, crack_time),
             clock)
      .with_location(std::move(page_path), std::move(label));
}

SecurityAlert reused_password_alert(std::string page_path, std::string label,
                                    const core::Clock& clock) {
  std::string title = fmt::format("Reused password: {}", label);
  return SecurityAlert::make(std::string(kReusedPasswordAlert), "high", std::move(title),
                             "This password is used in multiple credentials. If one account is "
                             "compromised, all accounts sharing this password are at risk.",
                             clock)
      .with_location(std::move(page_path), std::move(label));
}

std::uint32_t health_score(std::uint64_t total, std::uint64_t weak, std::uint64_t reused) {
  if (total == 0) return 100;
  // In 64 bits: the counts of one vault cannot make the product wrap, as 32 bits could.
  const std::uint64_t p = (weak + reused) * 100 / total;
  return p > 100 ? 0 : static_cast<std::uint32_t>(100 - p);
}

namespace {

std::uint32_t clamp_u32(std::uint64_t n) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::expected<std::uint32_t, std::string> run_security_scan(const std::filesystem::path& root,
                                                            core::ByteView key,
                                                            const core::Clock& clock) {
  auto scan = scan_password_health(root, key);
  if (!scan) return std::unexpected(scan.error().message());

  std::vector<SecurityAlert> raised;
  PasswordHealthSnapshot snapshot;
  for (const HealthEntry& e : scan->entries) {
    if (is_weak_score(e.score)) {
      raised.push_back(
          weak_password_alert(e.page_path, e.label, e.score, e.label_text, e.crack_time, clock));
      snapshot.weak_credentials.push_back(e.page_path);
    }
    if (e.reused) {
      raised.push_back(reused_password_alert(e.page_path, e.label, clock));
      snapshot.reused_credentials.push_back(e.page_path);
    }
  }
  snapshot.timestamp = core::format_rfc3339(clock.now(), core::UtcOffset::Numeric);
  snapshot.total_credentials = clamp_u32(scan->total);
  snapshot.weak_count = clamp_u32(snapshot.weak_credentials.size());
  snapshot.reused_count = clamp_u32(scan->reused_count);
  snapshot.score = health_score(scan->total, snapshot.weak_credentials.size(), scan->reused_count);

  auto stored = change_internal_stores(root, key, scan_alerts_change(raised),
                                       health_snapshot_change(snapshot));
  if (!stored) return std::unexpected(std::move(stored.error().message));
  return clamp_u32(raised.size());
}

}  // namespace sorvel
