/*
 * Checks the alert store in a temporary vault: the cap on appends, the sealing of the file, and
 * changes to a list holding an element that is not an alert. The steps build on each other, as the
 * last alert of the first part is written back by hand for the second.
 */
#include "app/internal/security_alerts.h"

#include <gtest/gtest.h>

#include "app/pages/test_vault.h"

namespace sorvel {
namespace {

using testing::TempVault;

const std::vector<std::uint8_t> kSecurityAlertsKey(32, 5);

TEST(SecurityAlerts, AppendKeepsTheNewest500AndForeignElements) {
  TempVault v;
  std::vector<SecurityAlert> full;
  // Fills the store exactly to the cap, so that the single append below must push out n0 and leave
  // n1 in front.
  for (int i = 0; i < 500; ++i)
    full.push_back(SecurityAlert::make("t", "high", "n" + std::to_string(i), "d"));
  ASSERT_TRUE(save_security_alerts(v.root(), kSecurityAlertsKey, full));
  ASSERT_TRUE(append_security_alert(v.root(), kSecurityAlertsKey,
                                    SecurityAlert::make("t", "high", "n500", "d")));
  auto all = load_security_alerts(v.root(), kSecurityAlertsKey);
  ASSERT_EQ(all.size(), 500u);
  EXPECT_EQ(all.front().title, "n1");
  EXPECT_EQ(all.back().title, "n500");
  EXPECT_TRUE(v.read(".zuzovidodod/internal/security-alerts.json").starts_with("enc:v1:"));
  // A wrong key gives an empty list, not an error.
  EXPECT_TRUE(load_security_alerts(v.root(), std::vector<std::uint8_t>(32, 6)).empty());

  // A plain file with one element that is not an alert: it reads as empty, survives changes,
  // and resolving an alert keeps the others.
  v.write(".zuzovidodod/internal/security-alerts.json", "[7," + all.back().to_json() + "]");
  EXPECT_TRUE(load_security_alerts(v.root(), kSecurityAlertsKey).empty());
  ASSERT_TRUE(mark_alert_resolved(v.root(), kSecurityAlertsKey, all.back().id));
  auto text = v.read(".zuzovidodod/internal/security-alerts.json");
  // The file was written plain by hand; the change has sealed it.
  EXPECT_TRUE(text.starts_with("enc:v1:"));
  auto reopened = load_security_alerts(v.root(), kSecurityAlertsKey);
  EXPECT_TRUE(reopened.empty());  // still holds the 7
  // Without the 7 the list loads, so the flag can be seen. The local copy is still unresolved, so
  // a true flag below comes from the store.
  v.write(".zuzovidodod/internal/security-alerts.json", "[" + all.back().to_json() + "]");
  ASSERT_TRUE(mark_alert_resolved(v.root(), kSecurityAlertsKey, all.back().id));
  ASSERT_EQ(load_security_alerts(v.root(), kSecurityAlertsKey).size(), 1u);
  EXPECT_TRUE(load_security_alerts(v.root(), kSecurityAlertsKey)[0].resolved);
}

}  // namespace
}  // namespace sorvel
