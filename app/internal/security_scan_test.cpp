#include "app/internal/security_scan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/internal/password_health.h"
#include "app/internal/record_store.h"
#include "app/internal/test_records.h"
#include "app/pages/internal_store.h"
#include "app/pages/secret.h"
#include "app/pages/test_vault.h"
#include "app/utilities/health.h"
#include "core/util/clock.h"
#include "core/util/json.h"
#include "core/util/time.h"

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

// The text the scan writes for a finding is the alert's own JSON, byte for byte, whatever its
// fields hold; bytes that are not UTF-8 are replaced as the alert's JSON replaces them.
TEST(SecurityScan, AFindingsTextIsItsAlertsJson) {
  const struct Case {
    std::string_view name;
    HealthEntry entry;
  } cases[] = {
      {"plain, score 0", {"T", "p/a.md", "GitHub", 0, "Very Weak", "instant", 1.0, true}},
      {"score 2", {"T", "p/b.md", "Mail", 2, "Fair", "3 hours", 30.0, false}},
      {"quotes and backslashes",
       {"T", "dir\\\"q\"/a.md", "say \"hi\" \\ there", 1, "We\"ak", "a \\ b", 0, true}},
      {"control characters",
       {"T", std::string("p/\x01\x1f\x7f.md"), std::string("l\b\f\n\r\t\x00z", 9), 0,
        "Very\tWeak", "\x02", 0, true}},
      {"non-ASCII", {"T", "caf\u00e9/\u65e5\u672c.md", "\U0001F511 cl\u00e9", 1, "Schw\u00e4ch",
                     "\u2264 1 s", 0, true}},
      {"empty fields", {"", "", "", 0, "", "", 0, true}},
      {"bad UTF-8 in the label", {"T", "p/a.md", "l\xff\xfe", 0, "Very Weak", "instant", 0, true}},
      {"bad UTF-8 in the path", {"T", "p/\xc3(.md", "l", 3, "Strong", "years", 0, true}},
      {"bad UTF-8 in the crack time", {"T", "p/a.md", "l", 1, "Weak", "\xe2\x82", 0, true}},
  };
  const core::UtcTime times[] = {core::UtcTime{1'738'315'800, 0},
                                 core::UtcTime{1'738'315'800, 123'456'789}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HealthEntry& e = c.entry;
    for (bool weak : {true, false}) {
      for (const core::UtcTime& time : times) {
        core::ManualClock clock(time);
        SecurityAlert a =
            weak ? weak_password_alert(e.page_path, e.label, e.score, e.label_text, e.crack_time,
                                       clock)
                 : reused_password_alert(e.page_path, e.label, clock);
        a.id = "0b9f3c8e-1d2a-4f6b-9c7d-5e4a3b2c1d0e";
        EXPECT_EQ(finding_alert_text(e, weak, a.id, time), a.to_json()) << weak;
      }
    }
  }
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

constexpr std::string_view kHealthStore = ".zuzovidodod/internal/password-health.json";

// A vault of three credentials: one weak and reused value twice, one strong: four alerts a scan.
void write_scan_credentials(const TempVault& v) {
  v.write("a.md", testing::page_text(
                      "a", "A",
                      *seal_secret_blocks(":::secret[Mail]\npassword: aaaa\n:::\n"
                                          ":::secret[Bank]\npassword: aaaa\n:::\n"
                                          ":::secret[Vpn]\npassword: Xk9#mQ2$vL7!pW4&\n:::\n",
                                          kSecurityScanKey)));
}

// A history of `n` snapshots as JSON, each with the sample's keys and a timestamp of its own.
nlohmann::json history_of(int n) {
  nlohmann::json snapshots = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    nlohmann::json s = testing::record_argument_sample("PasswordHealthSnapshot");
    s["timestamp"] = "t" + std::to_string(i);
    snapshots.push_back(std::move(s));
  }
  return {{"snapshots", std::move(snapshots)}};
}

std::string seal_for_scan(std::string_view json) {
  return *seal_internal_text(json, kSecurityScanKey);
}

std::string health_text(const TempVault& v) {
  return read_internal_file(v.root() / kHealthStore, kSecurityScanKey).value_or("(none)");
}

std::set<std::string> internal_names(const TempVault& v) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(v.root() / ".zuzovidodod/internal"))
    names.insert(e.path().filename().string());
  return names;
}

// Whatever history the scan finds, it writes what appending its snapshot on its own writes:
// across the cap, from files in other forms (plain, pretty, unknown keys, escapes), from files
// that do not read as a history (kept aside, as the append keeps them), and on the scans after
// it, which find the file the scan itself wrote.
TEST(SecurityScan, TheHistoryItWritesIsWhatAppendingItsSnapshotWrites) {
  nlohmann::json foreign = history_of(150);
  foreign["snapshots"][3]["extra"] = "not stored";
  foreign["snapshots"][4]["weak_credentials"] = {"caf\u00e9/a.md", "x/y.md"};
  foreign["note"] = 1;
  nlohmann::json lacking = history_of(3);
  lacking["snapshots"][1].erase("old_count");
  const struct Case {
    std::string_view name;
    std::optional<std::string> file;
  } cases[] = {
      {"no history", std::nullopt},
      {"98 snapshots", seal_for_scan(core::dump_compact(history_of(98)))},
      {"100 snapshots", seal_for_scan(core::dump_compact(history_of(100)))},
      // Pretty, plain, keys in another order, and keys the record does not have.
      {"150 in another form", core::dump_pretty(foreign)},
      {"escapes", R"({"snapshots":[{"timestamp":"caf\u00e9 \/","score":1,"total_credentials":2,)"
                  R"("weak_count":3,"reused_count":4,"old_count":5,"compromised_count":6,)"
                  R"("weak_credentials":["\ud83d\ude00"],"reused_credentials":[],)"
                  R"("compromised_credentials":[]}]})"},
      {"a snapshot lacking a key", seal_for_scan(core::dump_compact(lacking))},
      {"sealed under another key",
       *seal_internal_text(core::dump_compact(history_of(2)), std::vector<std::uint8_t>(32, 6))},
      {"not JSON", seal_for_scan("{\"snapshots\":[")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempVault scanned, appended;
    write_scan_credentials(scanned);
    if (c.file) {
      scanned.write(kHealthStore, *c.file);
      appended.write(kHealthStore, *c.file);
    }
    core::ManualClock clock(core::UtcTime{1'738'315'800, 0});
    for (int round = 0; round < 3; ++round) {
      clock.advance(std::chrono::milliseconds(1500));
      auto raised = run_security_scan(scanned.root(), kSecurityScanKey, clock);
      ASSERT_TRUE(raised) << raised.error();
      EXPECT_EQ(*raised, 4u);
      auto history = load_health_history(scanned.root(), kSecurityScanKey);
      ASSERT_FALSE(history.empty()) << round;
      EXPECT_EQ(history.back().timestamp,
                core::format_rfc3339(clock.now(), core::UtcOffset::Numeric));
      ASSERT_TRUE(append_health_snapshot(appended.root(), kSecurityScanKey, history.back()));
      EXPECT_TRUE(health_text(scanned) == health_text(appended)) << round;
      const std::string aside = std::string(kHealthStore) + ".unreadable";
      EXPECT_EQ(scanned.exists(aside), appended.exists(aside)) << round;
      if (appended.exists(aside)) {
        EXPECT_EQ(scanned.read(aside), appended.read(aside));
      }
    }
  }
}

// The scan takes the history as it wrote it only while the file's bytes are the ones it wrote:
// a history written since by anyone else, even the same text sealed again, is read afresh.
TEST(SecurityScan, AHistoryChangedSinceTheLastScanIsReadAfresh) {
  TempVault v;
  write_scan_credentials(v);
  ASSERT_TRUE(run_security_scan(v.root(), kSecurityScanKey));
  ASSERT_TRUE(run_security_scan(v.root(), kSecurityScanKey));
  ASSERT_EQ(load_health_history(v.root(), kSecurityScanKey).size(), 2u);

  // Another history in its place: the next snapshot follows its snapshots, not the old ones.
  v.write(kHealthStore, seal_for_scan(core::dump_compact(history_of(5))));
  ASSERT_TRUE(run_security_scan(v.root(), kSecurityScanKey));
  auto history = load_health_history(v.root(), kSecurityScanKey);
  ASSERT_EQ(history.size(), 6u);
  EXPECT_EQ(history[4].timestamp, "t4");
  EXPECT_EQ(history[5].total_credentials, 3u);

  // The same text in plain: other bytes, the same history.
  const std::string text = health_text(v);
  v.write(kHealthStore, text);
  ASSERT_TRUE(run_security_scan(v.root(), kSecurityScanKey));
  EXPECT_EQ(load_health_history(v.root(), kSecurityScanKey).size(), 7u);

  // A file of the same size that does not read: kept aside, the history starts again.
  std::string bad = *core::read_whole_file(v.root() / kHealthStore);
  bad[bad.size() / 2] = bad[bad.size() / 2] == 'A' ? 'B' : 'A';
  v.write(kHealthStore, bad);
  ASSERT_TRUE(run_security_scan(v.root(), kSecurityScanKey));
  EXPECT_EQ(load_health_history(v.root(), kSecurityScanKey).size(), 1u);
  EXPECT_EQ(v.read(std::string(kHealthStore) + ".unreadable"), bad);
}

// A step that fails, before or at the putting in place of either store, fails the scan with its
// I/O text and leaves both stores' files as they were, with no file of its own left behind;
// once the cause is gone the next scan appends to the history as it was.
TEST(SecurityScan, AFailedStepLeavesBothStoresAsTheyWere) {
  for (std::string_view blocked : {"security-alerts.json.tmp", "password-health.json.tmp",
                                   "security-alerts.json", "password-health.json"}) {
    SCOPED_TRACE(blocked);
    TempVault v;
    write_scan_credentials(v);
    ASSERT_TRUE(run_security_scan(v.root(), kSecurityScanKey));
    ASSERT_TRUE(run_security_scan(v.root(), kSecurityScanKey));
    const fs::path internal = v.root() / ".zuzovidodod/internal";
    const fs::path block = internal / std::string(blocked);
    std::string kept;
    if (fs::exists(block)) {
      kept = *core::read_whole_file(block);
      fs::remove(block);
    }
    fs::create_directories(block / "inside");
    auto bytes = [&v](std::string_view rel) {
      return core::read_whole_file(v.root() / rel).value_or("(not a file)");
    };
    const std::string alerts = bytes(kSecurityScanStore), health = bytes(kHealthStore);
    const std::set<std::string> names = internal_names(v);

    auto r = run_security_scan(v.root(), kSecurityScanKey);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("I/O error: ")) << r.error();
    EXPECT_TRUE(bytes(kSecurityScanStore) == alerts);
    EXPECT_TRUE(bytes(kHealthStore) == health);
    EXPECT_EQ(internal_names(v), names);

    fs::remove_all(block);
    if (!kept.empty()) v.write(fs::relative(block, v.root()).string(), kept);
    ASSERT_TRUE(run_security_scan(v.root(), kSecurityScanKey));
    EXPECT_EQ(load_health_history(v.root(), kSecurityScanKey).size(), 3u);
    EXPECT_EQ(load_security_alerts(v.root(), kSecurityScanKey).size(), 12u);
  }
}

// The scan reads the alert store before the rating and writes it after: alerts appended beside
// it (as the rotation reminders append theirs) wait for its write and are never lost.
TEST(SecurityScan, AlertsAppendedBesideAScanAreKept) {
  TempVault v;
  write_scan_credentials(v);
  constexpr int kScans = 4, kAppends = 30;
  std::thread scans([&] {
    for (int i = 0; i < kScans; ++i) EXPECT_TRUE(run_security_scan(v.root(), kSecurityScanKey));
  });
  for (int i = 0; i < kAppends; ++i)
    ASSERT_TRUE(append_security_alert(v.root(), kSecurityScanKey,
                                      alert("rotation_due", "beside-" + std::to_string(i))));
  scans.join();
  auto all = load_security_alerts(v.root(), kSecurityScanKey);
  EXPECT_EQ(all.size(), std::size_t{kScans * 4 + kAppends});
  int beside = 0;
  for (const SecurityAlert& a : all) beside += a.id.starts_with("beside-") ? 1 : 0;
  EXPECT_EQ(beside, kAppends);
}

// A clock a microsecond later at every reading.
class TickingClock final : public core::Clock {
 public:
  core::UtcTime now() const override {
    const std::int64_t us = ticks_.fetch_add(1);
    return core::UtcTime{1'738'315'800 + us / 1'000'000,
                         static_cast<std::uint32_t>(us % 1'000'000) * 1000};
  }
  std::chrono::steady_clock::time_point steady() const override {
    return std::chrono::steady_clock::now();
  }

 private:
  mutable std::atomic<std::int64_t> ticks_{0};
};

// One page of `n` credentials that all hold the same very weak value: 2n findings.
void write_one_weak_value(const TempVault& v, int n) {
  std::string body;
  for (int i = 0; i < n; ++i)
    body += ":::secret[s" + std::to_string(i) + "]\npassword: aaaa\n:::\n";
  v.write("many.md", testing::page_text("m", "M", *seal_secret_blocks(body, kSecurityScanKey)));
}

// However many threads make them, the alerts' times are read one by one in the order they are
// stored, and the snapshot's after them, as raising them one after the other reads them.
TEST(SecurityScan, AlertsTakeTheirTimesInOrderAndTheSnapshotAfterThem) {
  TempVault v;
  write_one_weak_value(v, 150);
  TickingClock clock;
  auto raised = run_security_scan(v.root(), kSecurityScanKey, clock);
  ASSERT_TRUE(raised) << raised.error();
  ASSERT_EQ(*raised, 300u);
  auto all = load_security_alerts(v.root(), kSecurityScanKey);
  ASSERT_EQ(all.size(), 300u);
  for (std::size_t i = 1; i < all.size(); ++i)
    ASSERT_LT(*core::parse_rfc3339(all[i - 1].timestamp), *core::parse_rfc3339(all[i].timestamp))
        << i;
  auto history = load_health_history(v.root(), kSecurityScanKey);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_LT(*core::parse_rfc3339(all.back().timestamp), *core::parse_rfc3339(history[0].timestamp));
}

// Every alert a scan raises has an id of its own, a version 4 UUID.
TEST(SecurityScan, RaisedAlertsHaveDistinctVersion4Ids) {
  TempVault v;
  write_one_weak_value(v, 40);
  auto raised = run_security_scan(v.root(), kSecurityScanKey);
  ASSERT_TRUE(raised) << raised.error();
  ASSERT_EQ(*raised, 80u);
  std::set<std::string> ids;
  for (const SecurityAlert& a : load_security_alerts(v.root(), kSecurityScanKey)) {
    ASSERT_EQ(a.id.size(), 36u) << a.id;
    for (std::size_t i = 0; i < a.id.size(); ++i) {
      const char c = a.id[i];
      if (i == 8 || i == 13 || i == 18 || i == 23)
        EXPECT_EQ(c, '-') << a.id;
      else
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << a.id;
    }
    EXPECT_EQ(a.id[14], '4') << a.id;
    EXPECT_NE(std::string_view("89ab").find(a.id[19]), std::string_view::npos) << a.id;
    ids.insert(a.id);
  }
  EXPECT_EQ(ids.size(), 80u);
}

// A scan keeps the files it replaced open, so that their blocks are freed beside the next scan's
// rating rather than in its own renames; the next scan lets them go: they never pile up.
TEST(SecurityScan, TheReplacedFilesAreHeldUntilTheNextScanOnly) {
  TempVault v;
  write_scan_credentials(v);
  const std::string internal = fs::canonical(v.root()).string() + "/.zuzovidodod/internal/";
  auto held = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::string target = fs::read_symlink(e.path(), ec).string();
      if (!ec && target.starts_with(internal) && target.ends_with(" (deleted)")) ++n;
    }
    return n;
  };
  for (int round = 0; round < 4; ++round) {
    ASSERT_TRUE(run_security_scan(v.root(), kSecurityScanKey));
    EXPECT_EQ(held(), round == 0 ? 0 : 2) << round;
  }
}

}  // namespace
}  // namespace sorvel
