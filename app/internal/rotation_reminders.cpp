/*
 * Compares the credentials that are overdue now with the open expiry alerts, then resolves and
 * raises alerts to make the two agree. Blocks and alerts are matched by page path and label. The
 * check takes ownership of its key and looks at the stop token after the scan and again before its
 * single write.
 */
#include "app/internal/rotation_reminders.h"

#include <set>
#include <string>

#include <fmt/core.h>

#include "app/internal/security_alerts.h"
#include "app/pages/secret_ages.h"
#include "app/vault/vault_lock.h"
#include "core/util/log.h"
#include "core/util/time.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace {

constexpr std::string_view kRotationRemindersLog = "sorvel_lib::commands::crypto";
constexpr std::string_view kType = "password_expiry";

std::string reminder_key(std::string_view page_path, std::string_view label) {
  std::string k(page_path);
  // The zero byte keeps the two parts separate: without it, path "a" with label "bc" and path "ab"
  // with label "c" would share one key.
  k += '\0';
  k += label;
  return k;
}

}  // namespace

void check_rotation_reminders(const std::filesystem::path& root, core::SecretBytes key,
                              const core::Clock& clock, std::stop_token stop) {
  const std::uint32_t limit = core::read_config(root).rotation_reminder_days;
  auto ages = scan_secret_ages(root, key.span(), limit, clock.now(), stop);
  if (!ages) {
    log::warn(kRotationRemindersLog, "Rotation reminder check failed: {}", ages.error().message());
    return;
  }
  // A stopped scan saw only part of the vault: what it did not reach must not be resolved.
  if (stop.stop_requested()) return;
  // Resolved alerts are left out, so a reminder that was closed while its block is still overdue
  // is raised anew by the next check.
  std::vector<SecurityAlert> open;
  for (auto& a : load_security_alerts(root, key.span()))
    if (a.alert_type == kType && !a.resolved) open.push_back(std::move(a));
  std::set<std::string> overdue;
  for (const auto& age : *ages) overdue.insert(reminder_key(age.page_path, age.label));
  std::set<std::string> open_keys;
  // An alert without a location gets empty parts; unless an overdue block has an empty path and
  // label too, it is resolved below.
  for (const auto& a : open) open_keys.insert(reminder_key(a.page_path.value_or(""), a.label.value_or("")));

  std::vector<std::string> resolve;
  for (const auto& a : open)
    if (!overdue.contains(reminder_key(a.page_path.value_or(""), a.label.value_or(""))))
      resolve.push_back(a.id);
  std::vector<SecurityAlert> raise;
  std::set<std::string> done;
  for (const auto& age : *ages) {
    std::string k = reminder_key(age.page_path, age.label);
    // Two overdue blocks with the same label on one page share a key and get one alert, described
    // by whichever the scan listed first.
    if (!done.insert(k).second || open_keys.contains(k)) continue;
    std::string description = fmt::format(
        "The {} was {} {} days ago ({}); your limit is {} days.", age.field,
        age.basis == "generated" ? "generated" : "last saved", age.age_days,
        core::format_utc(age.since, "%Y-%m-%d"), limit);
    // The stored location is what the next check builds its key from. Without it, that check would
    // resolve this alert and raise it again.
    raise.push_back(SecurityAlert::make(std::string(kType), "medium",
                                        fmt::format("Rotate '{}' on {}", age.label, age.page_title),
                                        std::move(description), clock)
                        .with_location(age.page_path, age.label));
  }
  // With nothing to change the store is not rewritten and nothing is logged.
  if (resolve.empty() && raise.empty()) return;
  // Last point at which a stop has effect; once the write below begins, it is not interrupted from
  // here.
  if (stop.stop_requested()) return;
  if (auto r = resolve_and_append_security_alerts(root, key.span(), resolve, raise); !r) {
    log::warn(kRotationRemindersLog, "Rotation reminder check failed: {}",
              "I/O error: " + r.error().message);
    return;
  }
  log::info(kRotationRemindersLog, "Rotation reminders: {} raised, {} resolved", raise.size(),
            resolve.size());
}

std::shared_ptr<const VaultHooks> with_rotation_reminders(std::shared_ptr<const VaultHooks> hooks) {
  // Works on a copy, since the hooks passed in are shared and const. Null starts from default
  // hooks, and any earlier check_rotation is replaced.
  auto out = std::make_shared<VaultHooks>(hooks ? *hooks : VaultHooks{});
  out->check_rotation = [](const std::filesystem::path& root, core::SecretBytes key,
                           const core::Clock& clock, std::stop_token stop) {
    check_rotation_reminders(root, std::move(key), clock, std::move(stop));
  };
  return out;
}

}  // namespace sorvel
