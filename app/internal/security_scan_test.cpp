#include "app/internal/security_scan.h"

#include <gtest/gtest.h>

#include "app/internal/internal_store.h"
#include "app/pages/test_vault.h"
#include "core/util/clock.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempVault;

const std::vector<std::uint8_t> kSecurityScanKey(32, 5);
constexpr std::string_view kSecurityScanStore = ".zuzovidodod/internal/security-alerts.json";

TEST(SecurityScan, ScoresFallWithWeakAndReusedCredentialsAndStopAtZero) {
  struct Case {
    std::uint64_t total, weak, reused;
    std::uint32_t score;
  } cases[] = {
      {0, 0, 0, 100},  // no credentials
      {3, 1, 0, 67},   // 100 − 33 (100 / 3 truncated)
      {2, 2, 2, 0},    // every credential weak and reused: 200 % clamped
      {4, 1, 1, 50},   {1, 0, 0, 100},
      {3'000'000'000, 3'000'000'000, 0, 0},  // a product that 32 bits would wrap
  };
  for (const Case& c : cases)
    EXPECT_EQ(health_score(c.total, c.weak, c.reused), c.score)
        << c.total << " " << c.weak << " " << c.reused;
}

TEST(SecurityScan, FindingsBecomeLocatedAlerts) {
  core::ManualClock clock(core::UtcTime{1'738'315'800, 123'000'000});
  SecurityAlert weak = weak_password_alert("p/a.md", "GitHub", 0, "Very Weak", "instant", clock);
  EXPECT_EQ(weak.alert_type, "weak_password");
  EXPECT_EQ(weak.severity, "critical");
  EXPECT_EQ(weak.title, "Weak password: GitHub");
  EXPECT_EQ(weak.description,
            "Password strength is Very Weak (score 0/4). Estimated crack time: instant. Consider "
            "replacing with a stronger password.");
  EXPECT_EQ(weak.page_path, "p/a.md");
  EXPECT_EQ(weak.label, "GitHub");
  EXPECT_EQ(weak.timestamp, "2025-01-31T09:30:00.123+00:00");
  EXPECT_EQ(weak.id.size(), 36u);
  EXPECT_FALSE(weak.dismissed || weak.resolved);
  EXPECT_EQ(weak_password_alert("p", "l", 1, "Weak", "3 hours", clock).severity, "high");

  SecurityAlert reused = reused_password_alert("p/b.md", "Mail", clock);
  EXPECT_EQ(reused.alert_type, "reused_password");
  EXPECT_EQ(reused.severity, "high");
  EXPECT_EQ(reused.title, "Reused password: Mail");
  EXPECT_EQ(reused.description,
            "This password is used in multiple credentials. If one account is compromised, all "
            "accounts sharing this password are at risk.");
  EXPECT_EQ(reused.page_path, "p/b.md");
}

SecurityAlert alert(std::string type, std::string id, bool dismissed = false,
                    bool resolved = false) {
  SecurityAlert a = SecurityAlert::make(std::move(type), "high", "t", "d");
  a.id = std::move(id);
  a.dismissed = dismissed;
  a.resolved = resolved;
  return a;
}

TEST(SecurityScan, OneWriteResolvesOpenFindingsAndAppendsTheNewOnes) {
  TempVault v;
  ASSERT_TRUE(save_security_alerts(
      v.root(), kSecurityScanKey,
      {alert("weak_password", "w"), alert("reused_password", "r"),
       alert("weak_password", "dismissed", true), alert("rotation_due", "other"),
       alert("weak_password", "done", false, true)}));
  const std::vector<SecurityAlert> raised = {weak_password_alert("p", "l", 0, "Very Weak", "x"),
                                             reused_password_alert("p", "l")};
  ASSERT_TRUE(replace_scan_alerts(v.root(), kSecurityScanKey, raised));
  auto all = load_security_alerts(v.root(), kSecurityScanKey);
  ASSERT_EQ(all.size(), 7u);
  EXPECT_TRUE(all[0].resolved);
  EXPECT_TRUE(all[1].resolved);
  EXPECT_TRUE(all[2].dismissed);
  EXPECT_FALSE(all[2].resolved);  // dismissed findings stay as they are
  EXPECT_FALSE(all[3].resolved);  // other kinds are not the scan's
  EXPECT_TRUE(all[4].resolved);
  EXPECT_EQ(all[5], raised[0]);
  EXPECT_EQ(all[6], raised[1]);

  // At the cap the oldest go, as 500 single appends would drop them.
  std::vector<SecurityAlert> full;
  for (int i = 0; i < 499; ++i) full.push_back(alert("t", "a" + std::to_string(i)));
  ASSERT_TRUE(save_security_alerts(v.root(), kSecurityScanKey, full));
  ASSERT_TRUE(replace_scan_alerts(v.root(), kSecurityScanKey, {raised[0], raised[1], raised[0]}));
  all = load_security_alerts(v.root(), kSecurityScanKey);
  ASSERT_EQ(all.size(), 500u);
  EXPECT_EQ(all.front().id, "a2");
  EXPECT_EQ(all.back(), raised[0]);

  // A store that does not read as alerts resolves nothing (as its load gives no alert) and keeps
  // what it holds; the new alerts follow.
  const std::string open_weak = alert("weak_password", "w").to_json();
  v.write(kSecurityScanStore, "[7," + open_weak + "]");
  ASSERT_TRUE(replace_scan_alerts(v.root(), kSecurityScanKey, {raised[1]}));
  auto text =
      read_internal_file(internal_store_path(v.root(), kSecurityAlertsFile), kSecurityScanKey);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "[7," + open_weak + "," + raised[1].to_json() + "]");
}

TEST(SecurityScan, AStoreThatCannotBeReplacedFailsAndStaysAsItWas) {
  TempVault v;
  fs::create_directories(v.root() / kSecurityScanStore / "kept");
  auto r = replace_scan_alerts(v.root(), kSecurityScanKey, {reused_password_alert("p", "l")});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("I/O error: ")) << r.error().message;
  EXPECT_TRUE(fs::is_directory(v.root() / kSecurityScanStore / "kept"));
  EXPECT_FALSE(fs::exists(v.root() / (std::string(kSecurityScanStore) + ".tmp")));
}

}  // namespace
}  // namespace sorvel
