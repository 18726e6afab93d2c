/*
 * Runs the rotation check over a single page on a fixed clock and reads the stored alerts back
 * after each run. Between runs only the page's saved time or the limit changes, so each step shows
 * one transition: raised, left alone, resolved, raised anew, and resolved because the limit is
 * off.
 */
#include "app/vault/rotation_reminders.h"

#include <gtest/gtest.h>

#include "app/internal/security_alerts.h"
#include "app/pages/secret.h"
#include "app/pages/test_vault.h"
#include "core/util/log.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace {

using testing::page_text;
using testing::TempVault;

// The same key seals the page's block, goes to the check and opens the stored alerts, so the three
// have to agree.
const std::vector<std::uint8_t> kKey(32, 5);

struct Fixture {
  TempVault v;
  core::ManualClock clock{core::UtcTime{1741357530, 0}};  // 2025-03-07T14:25:30Z
  Fixture() {
    std::filesystem::create_directories(v.root() / ".zuzovidodod");
    limit(90);
  }
  void limit(std::uint32_t days) {
    EXPECT_TRUE(core::update_config(v.root(), [&](core::VaultConfig& c) { c.rotation_reminder_days = days; }));
  }
  // A page titled Bank saved `updated` with the block Online holding password and token.
  void bank(const std::string& updated) {
    v.write("finance/bank.md",
            page_text("b", "Bank",
                      *seal_secret_blocks(":::secret[Online]\npassword: hunter2\ntoken: t0k\n:::\n", kKey),
                      "folder: finance\n", updated));
  }
  void run() { check_rotation_reminders(v.root(), core::SecretBytes(kKey), clock); }
  std::vector<SecurityAlert> alerts() { return load_security_alerts(v.root(), kKey); }
};

TEST(RotationReminders, OneAlertPerOverdueBlockRaisedOnceAndResolvedWhenChanged) {
  Fixture f;
  f.bank("2024-11-07T14:25:30Z");  // 120 days before
  f.run();
  auto a = f.alerts();
  ASSERT_EQ(a.size(), 1u);  // two overdue fields, one block
  EXPECT_EQ(a[0].alert_type, "password_expiry");
  EXPECT_EQ(a[0].severity, "medium");
  EXPECT_EQ(a[0].title, "Rotate 'Online' on Bank");
  EXPECT_EQ(a[0].description, "The password was last saved 120 days ago (2024-11-07); your limit is 90 days.");
  EXPECT_EQ(a[0].page_path, "finance/bank.md");
  EXPECT_EQ(a[0].label, "Online");
  EXPECT_EQ(a[0].timestamp, "2025-03-07T14:25:30+00:00");

  {
    log::LogCapture logs;
    f.run();  // nothing changed
    EXPECT_EQ(f.alerts().size(), 1u);
    // The summary line is logged only for a run that raised or resolved something.
    EXPECT_FALSE(logs.contains("Rotation reminders:"));
  }
  // Six whole days before the clock's time and so under the limit of 90: the alert stays in the
  // list and is marked resolved.
  f.bank("2025-03-01T00:00:00Z");  // the credential was changed
  log::LogCapture logs;
  f.run();
  ASSERT_EQ(f.alerts().size(), 1u);
  EXPECT_TRUE(f.alerts()[0].resolved);
  EXPECT_TRUE(logs.contains("Rotation reminders: 0 raised, 1 resolved"));

  f.bank("2024-01-01T00:00:00Z");  // overdue again: a new reminder beside the resolved one
  f.run();
  ASSERT_EQ(f.alerts().size(), 2u);
  // Zero turns reminders off. The page is still as old as before, yet the open alert is resolved.
  f.limit(0);
  f.run();
  for (const auto& x : f.alerts()) EXPECT_TRUE(x.resolved);
}

}  // namespace
}  // namespace sorvel
