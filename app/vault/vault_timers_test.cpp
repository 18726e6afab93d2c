#include "app/vault/vault_timers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "app/git/git_state.h"
#include "app/inbox/inbox_watcher.h"
#include "app/local_api/approval.h"
#include "app/local_api/key_lock_hooks.h"
#include "app/local_api/rate_limit.h"
#include "app/pages/test_vault.h"
#include "app/vault/settings_commands.h"
#include "app/vault/test_env.h"
#include "app/vault/vault_lock.h"
#include "app/vault/vault_state.h"
#include "core/vault/settings_file.h"
#include "tests/wait.h"

namespace sorvel {
namespace {

using namespace std::chrono_literals;

// A vault held open on a manual clock, its events recorded.
struct OpenVault {
  std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>();
  std::shared_ptr<ManualSleeper> sleeper = std::make_shared<ManualSleeper>(clock);
  VaultState v{clock, sleeper};
  std::mutex m;
  std::vector<std::string> events;
  testing::TempVault dir;
  VaultServices services;
  std::shared_ptr<ApprovalManager> approvals = std::make_shared<ApprovalManager>();
  std::shared_ptr<SecretReadLimiter> limiter = std::make_shared<SecretReadLimiter>();
  std::shared_ptr<InboxState> inbox = std::make_shared<InboxState>();

  OpenVault() {
    v.set_event_sink([this](std::string_view e, const nlohmann::json&) {
      std::lock_guard lock(m);
      events.emplace_back(e);
    });
    EXPECT_TRUE(v.store_master_key(core::SecretBytes(std::vector<std::uint8_t>(32, 1))));
    EXPECT_TRUE(v.store_group_key(core::SecretBytes(std::vector<std::uint8_t>(32, 2))));
    EXPECT_TRUE(v.set_root(dir.root()));
    services.git = std::shared_ptr<GitState>(new_git_state(nullptr, false));
  }
  ~OpenVault() { v.threads.stop_all(); }
  std::vector<std::string> seen() {
    std::lock_guard lock(m);
    return events;
  }
  void arm(std::uint32_t auto_min, std::uint32_t key_min) {
    v.touch(v.last_ui_activity);
    if (auto_min > 0) v.auto_lock_armed.store(true);
    v.threads.start_auto_lock(v, auto_min);
    if (key_min > 0) {
      v.key_lock_armed.store(true);
      v.threads.start_key_lock(v, key_min, [this] { (void)key_lock_vault(v, services); });
    }
    sleeper->settle();
  }
};

TEST(VaultTimers, AutoLockFiresAfterIdleTimeAndActivityMovesIt) {
  OpenVault o;
  o.arm(5, 0);
  o.sleeper->advance(180s);
  touch_activity(o.v);  // at T + 180 s
  o.sleeper->advance(270s);
  EXPECT_TRUE(o.seen().empty());
  o.sleeper->advance(30s);  // the tick at T + 480 finds 300 s without activity
  ASSERT_EQ(o.seen(), std::vector<std::string>{"vault-auto-lock"});
  EXPECT_FALSE(o.v.auto_lock_armed.load());
  EXPECT_FALSE(o.v.threads.auto_lock_running());
  EXPECT_TRUE(o.v.master_key());  // the interface lock keeps the keys
}

// The interface reports input while it is used: neither lock comes while the reports do, and
// each comes once its minutes have passed since the last one.
TEST(VaultTimers, ReportedActivityHoldsBothLocksOffUntilItsMinutesHavePassed) {
  OpenVault o;
  o.arm(1, 2);
  for (int i = 0; i < 20; ++i) {  // five minutes, a report every 15 s
    touch_activity(o.v);
    o.sleeper->advance(15s);
  }
  EXPECT_TRUE(o.seen().empty());
  EXPECT_TRUE(o.v.master_key());
  touch_activity(o.v);  // the last input, at T
  o.sleeper->advance(30s);
  EXPECT_TRUE(o.seen().empty()) << "the auto-lock came before its minute";
  o.sleeper->advance(60s);  // the first look at least a minute after T
  EXPECT_EQ(o.seen(), std::vector<std::string>{"vault-auto-lock"});
  EXPECT_TRUE(o.v.master_key()) << "the key lock came before its two minutes";
  o.sleeper->advance(60s);
  EXPECT_EQ(o.seen(), (std::vector<std::string>{"vault-auto-lock", "vault-key-locked"}));
  EXPECT_FALSE(o.v.master_key());
}

// A change of the minutes in the settings reaches the running timers at their next look, counted
// from the last activity; a key lock of 0 falls back to the new auto-lock minutes.
TEST(VaultTimers, SettingsChangesOfTheMinutesReachTheRunningTimers) {
  struct Case {
    const char* name;
    std::uint32_t auto_before, key_before, auto_after, key_after;
    std::chrono::seconds no_key_lock_at, key_lock_by;
  };
  for (const Case& c : {Case{"key lock 0 to 2", 1, 0, 1, 2, 90s, 150s},
                        Case{"key lock 0, screen lock 15 to 3", 15, 0, 3, 0, 150s, 210s},
                        Case{"key lock 30 to 5", 5, 30, 5, 5, 270s, 330s}}) {
    SCOPED_TRACE(c.name);
    OpenVault o;
    std::filesystem::create_directories(core::config_path(o.dir.root()).parent_path());
    core::VaultConfig stored = core::VaultConfig::default_config();
    stored.auto_lock_minutes = c.auto_before;
    stored.key_lock_minutes = c.key_before;
    ASSERT_TRUE(core::write_config(o.dir.root(), stored));
    // As an unlock starts them: a key lock of 0 runs on the auto-lock's minutes.
    o.arm(c.auto_before, 0);
    o.v.key_lock_armed.store(true);
    o.v.threads.start_key_lock(o.v, c.key_before, [&o] { (void)key_lock_vault(o.v, o.services); });
    o.sleeper->settle();
    o.sleeper->advance(30s);
    core::VaultConfig cfg = core::read_config(o.dir.root());
    cfg.auto_lock_minutes = c.auto_after;
    cfg.key_lock_minutes = c.key_after;
    ASSERT_TRUE(set_vault_config(o.v, cfg));
    o.sleeper->advance(c.no_key_lock_at - 30s);
    EXPECT_TRUE(o.v.master_key());
    o.sleeper->advance(c.key_lock_by - c.no_key_lock_at);
    EXPECT_FALSE(o.v.master_key());
    auto seen = o.seen();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "vault-key-locked"), seen.end());
  }
}

TEST(VaultTimers, ActivityAfterAnAutoLockArmsItAgainAndItFiresAgain) {
  OpenVault o;
  o.arm(1, 0);
  o.sleeper->advance(60s);
  ASSERT_EQ(o.seen().size(), 1u);
  touch_activity(o.v);
  EXPECT_TRUE(o.v.auto_lock_armed.load());
  EXPECT_TRUE(o.v.threads.auto_lock_running());
  o.sleeper->settle();
  o.sleeper->advance(60s);
  EXPECT_EQ(o.seen(), (std::vector<std::string>{"vault-auto-lock", "vault-auto-lock"}));
}

TEST(VaultTimers, LockVaultStopsTheAutoLockAndTouchWithoutKeyDoesNotArm) {
  OpenVault o;
  o.arm(1, 0);
  lock_vault(o.v);
  o.sleeper->advance(30s);
  EXPECT_FALSE(o.v.threads.auto_lock_running());
  o.sleeper->advance(600s);
  EXPECT_TRUE(o.seen().empty());
  (void)key_lock_vault(o.v, o.services);
  touch_activity(o.v);
  EXPECT_FALSE(o.v.auto_lock_armed.load());
  EXPECT_FALSE(o.v.threads.auto_lock_running());
}

TEST(VaultTimers, ApiActivityKeepsTheKeysButNotTheInterface) {
  OpenVault o;
  o.approvals->session_approved = true;
  const auto t0 = std::chrono::steady_clock::time_point();
  o.limiter->record_read("client", 15, t0);
  o.inbox->running->store(true);
  testing::HookLog log;
  // The hooks the commands hand the vault: the local API's and the inbox's over their states.
  o.services.hooks = with_local_api_key_lock(
      with_inbox_watcher(log.hooks(), o.inbox, o.services.git, nullptr), o.approvals, o.limiter);
  o.arm(5, 5);
  for (int minute = 0; minute < 10; ++minute) {
    o.v.touch(o.v.last_api_activity);
    o.sleeper->advance(60s);
  }
  EXPECT_EQ(o.seen(), std::vector<std::string>{"vault-auto-lock"});
  EXPECT_TRUE(o.v.master_key());
  o.sleeper->advance(300s);  // no activity of either kind for five minutes
  EXPECT_EQ(o.seen(), (std::vector<std::string>{"vault-auto-lock", "vault-key-locked"}));
  EXPECT_FALSE(o.v.master_key());
  EXPECT_FALSE(o.v.group_key());
  EXPECT_EQ(o.v.vault_path(), o.dir.root());
  EXPECT_FALSE(o.v.key_lock_armed.load());
  // The idle key lock does what the command does.
  EXPECT_FALSE(o.approvals->session_approved);
  EXPECT_EQ(o.limiter->recent_read_count("client", t0), 0u);
  EXPECT_FALSE(o.inbox->running->load());
  EXPECT_EQ(log.take(), std::vector<std::string>{"close"});
}

TEST(VaultTimers, ClockBefore1970RecordsNoActivityAndNothingFires) {
  OpenVault o;
  o.clock->set(core::UtcTime{-1000, 0});
  o.arm(1, 1);
  EXPECT_EQ(o.v.last_ui_activity.read(), 0u);
  o.sleeper->advance(600s);
  EXPECT_TRUE(o.seen().empty());
  EXPECT_TRUE(o.v.master_key());
}

TEST(VaultTimers, MemoryCleanupRunsHourlyWithAutoLockOffAndStopsAtTheKeyLock) {
  OpenVault o;
  const std::string page = "ai/memory/ns/old.md";
  o.dir.write(page, testing::page_text("m1", "Old", "body\n", "folder: ai/memory/ns\nttl_hours: 1\n",
                                          "2023-01-01T00:00:00Z"));
  o.arm(0, 0);
  o.v.threads.start_memory_cleanup(o.v, o.dir.root());
  EXPECT_FALSE(o.v.threads.auto_lock_running());
  o.sleeper->advance(3570s);
  EXPECT_TRUE(o.dir.exists(page));  // not at unlocking: one hour after it
  o.sleeper->advance(30s);
  EXPECT_FALSE(o.dir.exists(page));
  EXPECT_TRUE(o.v.threads.memory_cleanup_running());
  (void)key_lock_vault(o.v, o.services);
  EXPECT_FALSE(o.v.threads.memory_cleanup_running());
}

TEST(VaultTimers, StopAllEndsEveryThreadAtOnce) {
  OpenVault o;
  o.arm(15, 30);
  o.v.threads.start_memory_cleanup(o.v, o.dir.root());
  o.sleeper->settle();
  EXPECT_EQ(o.sleeper->running(), 3u);
  o.v.threads.stop_all();  // no clock movement needed
  EXPECT_EQ(o.sleeper->running(), 0u);
  EXPECT_FALSE(o.v.threads.auto_lock_running());
  EXPECT_FALSE(o.v.threads.key_lock_running());
  EXPECT_FALSE(o.v.threads.memory_cleanup_running());
}

// The one-shot tasks of an unlock get a stop token that stop_all (a vault switch) and the key
// lock request; each returns once they have ended, and the key lock leaves the timers be.
TEST(VaultTimers, StopAllAndTheKeyLockStopTheOneShotTasksAndWaitForThem) {
  for (const bool key_lock : {false, true}) {
    SCOPED_TRACE(key_lock ? "key lock" : "stop_all");
    OpenVault o;
    o.arm(5, 0);
    std::mutex m;
    std::condition_variable_any cv;
    std::atomic<int> started{0}, ended{0};
    for (const char* name : {"vault-rotation", "vault-trash-purge"}) {
      o.v.threads.start_once(name, [&](std::stop_token st) {
        std::unique_lock lock(m);
        ++started;
        cv.notify_all();
        cv.wait(lock, st, [] { return false; });
        ++ended;
      });
    }
    {
      std::unique_lock lock(m);
      ASSERT_TRUE(cv.wait_for(lock, testing::kWaitLimit, [&] { return started == 2; }));
    }
    auto stopped = std::async(std::launch::async, [&] {
      if (key_lock) ASSERT_TRUE(key_lock_vault(o.v, o.services));
      else o.v.threads.stop_all();
    });
    ASSERT_EQ(stopped.wait_for(testing::kWaitLimit), std::future_status::ready);
    EXPECT_EQ(ended, 2);
    EXPECT_EQ(o.v.threads.auto_lock_running(), key_lock);
  }
}

}  // namespace
}  // namespace sorvel
