#include "app/internal/security_scan.h"

#include <fmt/core.h>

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

}  // namespace sorvel
