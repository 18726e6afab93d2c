#include "app/internal/rotation_reminders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "app/internal/security_alerts.h"
#include "app/pages/secret.h"
#include "app/pages/test_vault.h"
#include "core/util/log.h"
#include "core/vault/settings_file.h"
#include "tests/wait.h"

namespace sorvel {
namespace {

using testing::page_text;
using testing::TempVault;

const std::vector<std::uint8_t> kRotationKey(32, 5);

struct RotationVault {
  TempVault v;
  core::ManualClock clock{core::UtcTime{1741357530, 0}};  // 2025-03-07T14:25:30Z
  RotationVault() {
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
                      *seal_secret_blocks(":::secret[Online]\npassword: hunter2\ntoken: t0k\n:::\n", kRotationKey),
                      "folder: finance\n", updated));
  }
  void run() { check_rotation_reminders(v.root(), core::SecretBytes(kRotationKey), clock); }
  std::vector<SecurityAlert> alerts() { return load_security_alerts(v.root(), kRotationKey); }
  // A page saved `updated` whose block `label` holds one password.
  void credential(const std::string& path, const std::string& label, const std::string& updated) {
    v.write(path, page_text(path, "Page " + path,
                            *seal_secret_blocks(":::secret[" + label + "]\npassword: pw-" + path + "\n:::\n", kRotationKey),
                            "", updated));
  }
  std::string store() const { return v.read(".zuzovidodod/security-alerts.json"); }
};

TEST(RotationReminders, OneAlertPerOverdueBlockRaisedOnceAndResolvedWhenChanged) {
  RotationVault f;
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
    EXPECT_FALSE(logs.contains("Rotation reminders:"));
  }
  f.bank("2025-03-01T00:00:00Z");  // the credential was changed
  log::LogCapture logs;
  f.run();
  ASSERT_EQ(f.alerts().size(), 1u);
  EXPECT_TRUE(f.alerts()[0].resolved);
  EXPECT_TRUE(logs.contains("Rotation reminders: 0 raised, 1 resolved"));

  f.bank("2024-01-01T00:00:00Z");  // overdue again: a new reminder beside the resolved one
  f.run();
  ASSERT_EQ(f.alerts().size(), 2u);
  f.limit(0);
  f.run();
  for (const auto& x : f.alerts()) EXPECT_TRUE(x.resolved);
}

TEST(RotationReminders, RaisesAndResolvesManyBlocksInOneRun) {
  RotationVault f;
  f.credential("a.md", "A", "2024-01-01T00:00:00Z");
  f.credential("b.md", "B", "2024-06-01T00:00:00Z");
  f.credential("c.md", "C", "2024-03-01T00:00:00Z");
  f.run();
  auto a = f.alerts();
  ASSERT_EQ(a.size(), 3u);  // oldest first
  EXPECT_EQ(a[0].label, "A");
  EXPECT_EQ(a[1].label, "C");
  EXPECT_EQ(a[2].label, "B");

  // A dismissed reminder still counts as open; two changed credentials resolve theirs, a new
  // overdue one is raised, all in one rewrite of the store.
  auto dismissed = a;
  dismissed[1].dismissed = true;
  ASSERT_TRUE(save_security_alerts(f.v.root(), kRotationKey, dismissed));
  f.credential("a.md", "A", "2025-03-01T00:00:00Z");
  f.credential("b.md", "B", "2025-03-01T00:00:00Z");
  f.credential("d.md", "D", "2023-01-01T00:00:00Z");
  log::LogCapture logs;
  f.run();
  EXPECT_TRUE(logs.contains("Rotation reminders: 1 raised, 2 resolved"));
  a = f.alerts();
  ASSERT_EQ(a.size(), 4u);
  EXPECT_TRUE(a[0].resolved);
  EXPECT_FALSE(a[1].resolved);
  EXPECT_TRUE(a[1].dismissed);
  EXPECT_TRUE(a[2].resolved);
  EXPECT_EQ(a[3].label, "D");
  EXPECT_EQ(a[3].description, "The password was last saved 796 days ago (2023-01-01); your limit is 90 days.");
}

// The check an unlock starts, stopped by the next unlock as its scan begins: it ends without
// touching the alert store, which a later whole run brings up to date.
TEST(RotationReminders, AStoppedCheckLeavesTheStoreAsItWas) {
  RotationVault f;
  for (int i = 0; i < 40; ++i)
    f.credential("p" + std::to_string(i) + ".md", "L" + std::to_string(i), "2024-01-01T00:00:00Z");
  f.credential("fresh.md", "Fresh", "2024-01-01T00:00:00Z");
  f.run();
  ASSERT_EQ(f.alerts().size(), 41u);
  f.credential("fresh.md", "Fresh", "2025-03-01T00:00:00Z");  // its reminder is now due to resolve
  f.credential("new.md", "New", "2024-01-01T00:00:00Z");
  const std::string before = f.store();

  std::stop_source stop;
  testing::StopOnReadClock at_scan(f.clock.now(), stop);
  log::LogCapture logs;
  auto done = std::async(std::launch::async, [&] {
    check_rotation_reminders(f.v.root(), core::SecretBytes(kRotationKey), at_scan, stop.get_token());
  });
  ASSERT_EQ(done.wait_for(testing::kWaitLimit), std::future_status::ready);
  EXPECT_TRUE(stop.stop_requested());
  EXPECT_EQ(f.store(), before);
  EXPECT_FALSE(logs.contains("Rotation reminder"));

  f.run();
  EXPECT_TRUE(logs.contains("Rotation reminders: 1 raised, 1 resolved"));
  EXPECT_EQ(f.alerts().size(), 42u);
}

}  // namespace
}  // namespace sorvel
