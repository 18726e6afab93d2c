/*
 * Exercises opening, creating, recovering and closing on real vault folders in temporary
 * directories. Where a vault is opened, an `Env` supplies the state `e.v` and services `e.s`
 * passed to the functions under test, and its clock and sleeper are advanced by hand instead of
 * waiting. The hooks are either a log that records calls in order or wrapped so that a real inbox
 * watcher runs. Steps within a test build on each other: a later check often depends on the vault
 * or key an earlier step left open. Work done on other threads is settled or polled for before it
 * is checked.
 */
#include "app/vault/vault_open.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/inbox/inbox_watcher.h"
#include "app/pages/memory_reads.h"
#include "app/pages/page_files.h"
#include "app/pages/passkeys/passkey_store.h"
#include "app/ssh_keys/keys.h"
#include "app/vault/recovery_key.h"
#include "app/vault/test_env.h"
#include "core/crypto/key_file.h"
#include "core/util/encoding.h"
#include "core/util/log.h"
#include "core/vault/atomic_write.h"
#include "core/vault/settings_file.h"
#include "tests/wait.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::SecretString;

using testing::HomeDir;
using testing::make_vault;
using testing::pw;
using testing::slurp;
using Env = testing::VaultEnv;

// Too short a password has to be refused before anything is written, exactly twelve characters
// have to be enough, and a second creation in the same folder has to fail on the vault already
// there.
TEST(VaultOpen, CreateCountsCharactersAndRefusesAnExistingVault) {
  testing::TempVault t;
  struct Case {
    std::string password;
    bool ok;
  } cases[] = {
      {std::string(11, 'a'), false},
      {[] {
         std::string s;
         for (int i = 0; i < 11; ++i) s += "\xE2\x82\xAC";  // 33 bytes, 11 characters
         return s;
       }(),
       false},
  };
  Env e;
  for (const auto& c : cases) {
    auto r = create_vault(e.v, e.s, pw(c.password), (t.root() / "x").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "password too short: minimum 12 characters required");
    // The length check comes before the folder is made, so not even an empty one is left behind.
    EXPECT_FALSE(fs::exists(t.root() / "x"));
  }
  // Twelve characters in 36 bytes, right at the limit: the check refuses counts below 12.
  std::string twelve;
  for (int i = 0; i < 12; ++i) twelve += "\xE2\x82\xAC";
  // Neither `a` nor `b` exists, so creation has to make the parents too.
  const fs::path deep = t.root() / "a" / "b" / "vault";
  testing::HookLog log;
  // Set only after the refused cases, so the log holds the calls of the one creation that
  // succeeds.
  e.s.hooks = log.hooks();
  auto r = create_vault(e.v, e.s, pw(twelve), deep.string());
  ASSERT_TRUE(r) << r.error().message();
  // Index, local services and inbox, as after an unlock.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"open " + deep.string(), "services " + deep.string(),
                                                  "inbox " + deep.string() + " 32"}));
  // The returned recovery key is the master key in text form: it decodes to 32 bytes, and encoding
  // the stored key gives the same string.
  EXPECT_EQ(core::base64_decode(r->view())->size(), 32u);
  EXPECT_EQ(e.v.vault_path(), deep);
  ASSERT_TRUE(e.v.master_key());
  EXPECT_EQ(core::recovery_key_text(e.v.master_key()->span()), std::string(r->view()));
  EXPECT_TRUE(e.v.group_key());
  // Settled before counting, so that threads which have only just started are included.
  e.sleeper->settle();
  EXPECT_EQ(e.sleeper->running(), 3u);  // the timers and the memory cleanup of an open vault
  EXPECT_TRUE(e.v.auto_lock_armed.load());

  auto again = create_vault(e.v, e.s, pw(twelve), deep.string());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "vault already exists at " + deep.string());

  // An internal folder with no key file in it is not a vault, so creation may use it.
  fs::create_directories(t.root() / "empty-internal" / ".zuzovidodod");
  EXPECT_TRUE(create_vault(e.v, e.s, pw(), (t.root() / "empty-internal").string()));
}

// Each folder below stands for one branch of `inspect_vault_dir`; the second half pins down how
// `vault_exists_at` differs in its treatment of `~` and what it does to permissions.
TEST(VaultOpen, InspectAndExistsTellFoldersApart) {
  HomeDir home;
  testing::TempVault t;
  const fs::path v = make_vault(t.root() / "vault");
  // Settings but no key file: something of a vault is there, yet it cannot be opened.
  t.write("damaged/.zuzovidodod/config.json", "{}");
  // Empty, so not damaged, but still an entry of its parent, which makes the parent "not_empty".
  fs::create_directories(t.root() / "only-internal" / ".zuzovidodod");
  t.write("mac/.DS_Store", "");
  t.write("mac/.localized", "");
  t.write("full/page.md", "x");
  // Exists but cannot be listed as a folder, which has to read as occupied rather than empty.
  t.write("file", "x");
  struct Case {
    std::string path;
    std::string expect;
  } cases[] = {
      {v.string(), "vault"},
      {(t.root() / "damaged").string(), "damaged"},
      {(t.root() / "only-internal").string(), "not_empty"},
      {(t.root() / "mac").string(), "empty"},
      {(t.root() / "missing").string(), "empty"},
      {"   ", "empty"},
      {(t.root() / "file").string(), "not_empty"},
      {(t.root() / "full").string(), "not_empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(inspect_vault_dir(c.path), c.expect) << c.path;

  // Moved under the test's home so that `~/V` resolves; the path in `v` no longer exists after
  // this.
  fs::rename(v, home.path() / "V");
  EXPECT_EQ(inspect_vault_dir("~/V"), "vault");
  // Opened up to 0777 on purpose. The check for the key file, reached by the second call below,
  // brings the internal folder back to 0700, so asking whether a vault exists also changes its
  // mode.
  fs::permissions(home.path() / "V" / ".zuzovidodod", fs::perms::all);
  EXPECT_FALSE(vault_exists_at("~/V"));  // taken as given: no "~" expansion
  EXPECT_TRUE(vault_exists_at((home.path() / "V").string()));
  struct stat st {};
  ASSERT_EQ(::stat((home.path() / "V" / ".zuzovidodod").c_str(), &st), 0);
  // The mask leaves the permission bits and drops the file type that `st_mode` also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(vault_exists_at("  "));
}

// Both identity fields are spoiled at once, so a single unlock has to mend them, and a second
// unlock has to find nothing left to do.
TEST(VaultOpen, UnlockRepairsIdentityRemembersTheVaultAndStartsTheTimers) {
  HomeDir home;
  const fs::path v = make_vault(home.path() / "Vault");
  ASSERT_TRUE(core::update_config(v, [](core::VaultConfig& c) {
    c.vault_id.reset();
    c.master_key_verify = std::string(64, '0');  // another key's check value
    c.auto_lock_minutes = 10;
    // Zero here with 10 above: the key lock has to take over the 10 minutes and still be armed.
    c.key_lock_minutes = 0;
  }));
  Env e;
  testing::HookLog hooks;
  e.s.hooks = hooks.hooks();
  const fs::path config_dir = home.path() / "config";
  {
    // Scoped to the first unlock. The capture further down must not see this warning, since it
    // checks that the second unlock logs none.
    log::LogCapture logs;
    auto r = unlock_vault(e.v, e.s, pw(), "~/Vault", config_dir);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(logs.contains("held a master_key_verify from another key"));
  }
  // The index, the local services and the inbox with a key copy of its own.
  EXPECT_EQ(hooks.take(), (std::vector<std::string>{"open " + v.string(), "services " + v.string(),
                                                    "inbox " + v.string() + " 32"}));
  const core::VaultConfig cfg = core::read_config(v);
  ASSERT_TRUE(cfg.vault_id);
  EXPECT_EQ(cfg.vault_id->size(), 36u);
  EXPECT_EQ(cfg.master_key_verify, core::recovery_check_tag(e.v.master_key()->span()));
  // The expanded path is remembered, not the `~/Vault` that was typed.
  EXPECT_EQ(slurp(config_dir / "last-vault.txt"), v.string());
  EXPECT_EQ(e.v.vault_path(), v);
  EXPECT_TRUE(e.v.auto_lock_armed.load());
  EXPECT_TRUE(e.v.key_lock_armed.load());  // the key lock falls back to the auto-lock time
  EXPECT_TRUE(e.v.threads.auto_lock_running());
  EXPECT_TRUE(e.v.threads.key_lock_running());
  EXPECT_TRUE(e.v.threads.memory_cleanup_running());

  // Nothing to repair the second time: the settings file is not written again.
  const std::string before = slurp(core::config_path(v));
  log::LogCapture logs;
  // Opens the vault that is already open, so the timers are stopped and started again on the way.
  ASSERT_TRUE(unlock_vault(e.v, e.s, pw(), v.string(), std::nullopt));
  EXPECT_FALSE(logs.contains("master_key_verify"));
  EXPECT_EQ(slurp(core::config_path(v)), before);
}

// Follows the throttle through one full cycle: failures up to the limit, a refusal, the end of the
// wait and the reset.
TEST(VaultOpen, WrongPasswordsAreThrottledAndTheRightOneResetsTheCount) {
  testing::TempVault t;
  const fs::path v = make_vault(t.root() / "v");
  Env e;
  // Fails on the absent key file, before the throttle is asked, so it does not count towards the
  // five failures below.
  auto missing = unlock_vault(e.v, e.s, pw(), (t.root() / "nothing").string(), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "vault not found at " + (t.root() / "nothing").string());
  // All five are still answered as wrong passwords; only the next attempt meets the throttle.
  for (int i = 0; i < 5; ++i) {
    auto r = unlock_vault(e.v, e.s, pw("wrong password!"), v.string(), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "crypto error: decryption failed \xE2\x80\x94 wrong password or corrupted data");
  }
  // 300 ms into the wait. The right password is refused too, because the throttle is asked before
  // the key file is read, and the 700 ms left are reported as 1 second.
  e.clock->advance(300ms);
  auto refused = unlock_vault(e.v, e.s, pw(), v.string(), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "too many failed attempts \xE2\x80\x94 wait 1 seconds");
  EXPECT_FALSE(e.v.vault_path());
  // 300 ms and 700 ms make the full second, so the refused attempt in between has not lengthened
  // the wait.
  e.clock->advance(700ms);
  ASSERT_TRUE(unlock_vault(e.v, e.s, pw(), v.string(), std::nullopt));
  // The count lives in a file of the vault, and the success has to be written there, not just held
  // in memory.
  EXPECT_EQ(slurp(v / ".zuzovidodod" / "brute_force.json"),
            "{\n  \"failed_attempts\": 0,\n  \"last_attempt_epoch_secs\": null\n}");
}

TEST(VaultOpen, UnlockImportsTheInboxAndTheKeyLockEndsIt) {
  testing::TempVault t;
  const fs::path a = make_vault(t.root() / "a");
  // Dropped while no watcher runs, so the import has to come from the unlock itself.
  fs::create_directories(a / ".inbox");
  std::ofstream(a / ".inbox" / "drop.md") << "# Dropped\n";
  Env e;
  testing::HookLog hooks;
  std::vector<std::string> events;
  e.v.set_event_sink([&](std::string_view ev, const nlohmann::json&) { events.emplace_back(ev); });
  // The real watcher is wrapped around the recording hooks, so an import passes through both and
  // shows up in `hooks`.
  e.s.hooks = with_inbox_watcher(hooks.hooks(), e.inbox, e.s.git, e.v.event_relay());
  log::LogCapture logs;
  ASSERT_TRUE(unlock_vault(e.v, e.s, pw(), a.string(), std::nullopt));
  // Imported before the unlock answers: indexed, announced, and the source gone.
  EXPECT_FALSE(fs::exists(a / ".inbox" / "drop.md"));
  auto lines = hooks.take();
  // Compares only the start and end of each line, as what stands between them is not fixed here.
  // Exactly one match means the file was imported once.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("index ") && l.ends_with(" # Dropped\n"); }),
            1);
  EXPECT_EQ(events, std::vector<std::string>{"pages-changed"});
  EXPECT_TRUE(e.inbox->running->load());

  ASSERT_TRUE(key_lock_vault(e.v, e.s));
  EXPECT_FALSE(e.inbox->running->load());
  // The flag falls as soon as the watcher is told to stop, while its thread logs its end later;
  // hence the polling.
  EXPECT_TRUE(testing::wait_until([&] { return logs.contains("[inbox] Watcher stopped"); }));
  // The sink refers to `events`, which is destroyed before `e`, so it has to be taken out before
  // the test returns.
  e.v.set_event_sink(nullptr);
}

// The agent's key list never outlives the key it was read with: every open and every drop of
// the keys empties it, and the passkey index with it.
TEST(VaultOpen, TheAgentsKeyListIsEmptiedWhenKeysAreOpenedOrDropped) {
  testing::TempVault t;
  const fs::path a = make_vault(t.root() / "a");
  const fs::path b = make_vault(t.root() / "b");
  Env e;
  // Fills both caches through the functions that really use them and returns the size. Each caller
  // asserts that it is above zero, as otherwise the later check for an empty cache would prove
  // nothing.
  auto fill = [&](const fs::path& root) {
    ssh_agent::collect_vault_keys(root, e.v.master_key()->span(), *e.v.ssh_key_cache);
    passkeys::find_passkey_pages(root, std::nullopt, {e.v.passkey_index.get(), nullptr});
    EXPECT_EQ(e.v.passkey_index->size(), e.v.ssh_key_cache->size());
    return e.v.ssh_key_cache->size();
  };
  ASSERT_TRUE(unlock_vault(e.v, e.s, pw(), a.string(), std::nullopt));
  ASSERT_GT(fill(a), 0u);
  ASSERT_TRUE(key_lock_vault(e.v, e.s));
  EXPECT_EQ(e.v.ssh_key_cache->size(), 0u);
  EXPECT_EQ(e.v.passkey_index->size(), 0u);

  ASSERT_TRUE(unlock_vault(e.v, e.s, pw(), a.string(), std::nullopt));
  ASSERT_GT(fill(a), 0u);
  // The root does not change here, so the page list and tree watch would stay; these two caches
  // have to be emptied all the same.
  ASSERT_TRUE(unlock_vault(e.v, e.s, pw(), a.string(), std::nullopt));  // the same vault again
  EXPECT_EQ(e.v.ssh_key_cache->size(), 0u);
  EXPECT_EQ(e.v.passkey_index->size(), 0u);
  ASSERT_GT(fill(a), 0u);
  // Held as a shared pointer, so it can still be asked for its root whatever the vault does later.
  const auto watch_of_a = e.v.tree_watch();
  ASSERT_TRUE(watch_of_a);
  EXPECT_EQ(watch_of_a->root(), a);
  ASSERT_TRUE(unlock_vault(e.v, e.s, pw(), b.string(), std::nullopt));
  EXPECT_EQ(e.v.ssh_key_cache->size(), 0u);
  EXPECT_EQ(e.v.passkey_index->size(), 0u);
  ASSERT_GT(fill(b), 0u);
  // The page tree's watch is the open vault's: another for another vault, none once closed.
  ASSERT_TRUE(e.v.tree_watch());
  EXPECT_EQ(e.v.tree_watch()->root(), b);
  // Asking twice gives the same watch, not a new one per call.
  EXPECT_EQ(e.v.tree_watch(), e.v.tree_watch());
  close_vault_keys(e.v, e.s);
  EXPECT_EQ(e.v.ssh_key_cache->size(), 0u);
  EXPECT_EQ(e.v.passkey_index->size(), 0u);
  EXPECT_EQ(e.v.tree_watch(), nullptr);
}

// Agents' read counts that the writer thread has not written yet are in the file once the
// vault is left, for another vault or closed.
TEST(VaultOpen, LeavingAVaultWritesItsPendingReadCounts) {
  testing::TempVault t;
  const fs::path a = make_vault(t.root() / "a");
  const fs::path b = make_vault(t.root() / "b");
  Env e;
  // Parses without exceptions: a missing or broken file gives a value that is no object, and the
  // count reads as 0 instead of ending the test.
  auto count_in_file = [](const fs::path& root) {
    auto doc = nlohmann::json::parse(slurp(memory_reads_path(root)), nullptr, false);
    return doc.is_object() && doc["pages"].contains("p") ? doc["pages"]["p"]["read_count"].get<int>() : 0;
  };
  ASSERT_TRUE(unlock_vault(e.v, e.s, pw(), a.string(), std::nullopt));
  // Recorded straight into the vault's counts, with no wait for the writer thread, so the numbers
  // found below come from leaving the vault.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(record_memory_read(a, "p"));
  ASSERT_TRUE(unlock_vault(e.v, e.s, pw(), b.string(), std::nullopt));
  EXPECT_EQ(count_in_file(a), 3);
  // Four reads here against three before, so a count written to the wrong vault would show.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(record_memory_read(b, "p"));
  close_vault_keys(e.v, e.s);
  EXPECT_EQ(count_in_file(b), 4);
}

// Creating a vault and the recovery-key reset leave it open as an unlock does: its inbox runs
// at once, not only after the next unlock.
TEST(VaultOpen, CreatingAndRecoveringRunTheInboxAsAnUnlockDoes) {
  testing::TempVault t;
  Env e;
  // No event relay is passed: this test looks at the files and the log, not at events.
  e.s.hooks = with_inbox_watcher(e.s.hooks, e.inbox, e.s.git, nullptr);
  log::LogCapture logs;
  const fs::path v = t.root() / "new";
  // Drops a note and waits for it to leave the inbox. The result of the wait is ignored because
  // the return line checks again, and also wants the log line naming this very file.
  auto dropped = [&](const std::string& name) {
    std::ofstream(v / ".inbox" / name) << "# " << name << "\n";
    testing::wait_until([&] { return !fs::exists(v / ".inbox" / name); });
    return !fs::exists(v / ".inbox" / name) && logs.contains("[inbox] Ingested: " + (v / ".inbox" / name).string());
  };
  auto key = create_vault(e.v, e.s, pw(), v.string());
  ASSERT_TRUE(key) << key.error().message();
  // The test never makes `.inbox` itself, so it has to come with the new vault.
  EXPECT_TRUE(fs::is_directory(v / ".inbox"));
  EXPECT_TRUE(e.inbox->running->load());
  EXPECT_TRUE(dropped("after-create.md"));

  // Ends the watcher that creation started; without this, the one seen after the recovery could be
  // the old one.
  ASSERT_TRUE(key_lock_vault(e.v, e.s));
  EXPECT_FALSE(e.inbox->running->load());
  // The recovery key returned by creation opens the vault with no need of the first password, and
  // sets another.
  auto again = recover_with_key(e.v, e.s, *key, pw("another long password"), v.string(), std::nullopt);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(e.inbox->running->load());
  EXPECT_TRUE(dropped("after-recovery.md"));
  ASSERT_TRUE(key_lock_vault(e.v, e.s));
}

// A new vault and one reset with its recovery key are open as after an unlock: the local
// services and the inbox start, and the key lock is armed, so the keys go once the key-lock
// time (here the screen-lock time, for a key lock of 0) passes without activity.
TEST(VaultOpen, CreatingAndRecoveringArmTheKeyLock) {
  HomeDir home;
  const fs::path v = home.path() / "Vault";
  const fs::path config_dir = home.path() / "config";
  Env e;
  testing::HookLog hooks;
  e.s.hooks = hooks.hooks();
  // Shared by both cases, so a recovered vault has to behave exactly as a new one. Taking the hook
  // log first also empties it, so the last check sees only what the lock itself calls.
  auto keys_go_after_the_key_lock_time = [&](const std::string& after) {
    EXPECT_EQ(hooks.take(), (std::vector<std::string>{"open " + v.string(), "services " + v.string(),
                                                      "inbox " + v.string() + " 32"}))
        << after;
    EXPECT_TRUE(e.v.key_lock_armed.load()) << after;
    e.sleeper->settle();
    // At 14:30 without activity the keys still stand, and at 15:30 they are gone, so the lock
    // falls between the two. Nothing here calls `key_lock_vault`; the timer thread does.
    e.sleeper->advance(14min + 30s);
    EXPECT_TRUE(e.v.master_key()) << after;
    e.sleeper->advance(1min);
    EXPECT_FALSE(e.v.master_key()) << "the keys outlived the key lock after " << after;
    EXPECT_FALSE(e.v.key_lock_armed.load()) << after;
    EXPECT_EQ(hooks.take(), std::vector<std::string>{"close"}) << after;
  };
  // The folder held notes of its own before the vault was made in it.
  fs::create_directories(v / "notes");
  std::ofstream(v / "notes" / "old.md") << "# Old\n";
  auto key = create_vault(e.v, e.s, pw(), v.string());
  ASSERT_TRUE(key) << key.error().message();
  keys_go_after_the_key_lock_time("a creation");
  EXPECT_FALSE(fs::exists(config_dir / "last-vault.txt"));
  // A new vault's setup is still to come, whatever its folder held before.
  EXPECT_FALSE(core::read_config(v).setup_version_seen);

  // The same state is used again, its keys dropped by the timer a moment ago. A configuration
  // folder is given this time, so the vault is remembered, which creation did not do.
  auto again = recover_with_key(e.v, e.s, *key, pw("another long password"), v.string(), config_dir);
  ASSERT_TRUE(again) << again.error().message();
  keys_go_after_the_key_lock_time("a recovery");
  EXPECT_EQ(slurp(config_dir / "last-vault.txt"), v.string());
}

// Switches from one open vault to another with every kind of work running, then lets a switch fail
// halfway to see what is left.
TEST(VaultOpen, AnotherVaultEndsThePreviousVaultsWork) {
  testing::TempVault t;
  const fs::path a = make_vault(t.root() / "a");
  const fs::path b = make_vault(t.root() / "b");
  // Both vaults get an auto-lock time above 0, so each has its timers to start and to lose.
  for (const fs::path& p : {a, b})
    ASSERT_TRUE(core::update_config(p, [](core::VaultConfig& c) { c.auto_lock_minutes = 5; }));
  Env e;
  e.s.hooks = with_inbox_watcher(e.s.hooks, e.inbox, e.s.git, nullptr);
  ASSERT_TRUE(unlock_vault(e.v, e.s, pw(), a.string(), std::nullopt));
  e.sleeper->settle();
  EXPECT_EQ(e.sleeper->running(), 3u);
  EXPECT_TRUE(e.inbox->running->load());  // a's inbox watcher, holding a's key
  // Kept for the comparison after the switch, when the cell holds another key.
  auto key_a = e.v.master_key();

  log::LogCapture logs;
  ASSERT_TRUE(unlock_vault(e.v, e.s, pw(), b.string(), std::nullopt));
  e.sleeper->settle();
  EXPECT_EQ(e.sleeper->running(), 3u);  // b's three, none of a's
  // a's watcher stops and imports nothing more; b's watches b.
  std::ofstream(a / ".inbox" / "late.md") << "# Late\n";
  const std::string watching_b = "[inbox] Watching " + (b / ".inbox").string();
  // The two lines come from different threads and may arrive in either order, so both are awaited
  // together.
  testing::wait_until([&] { return logs.contains("[inbox] Watcher stopped") && logs.contains(watching_b); });
  EXPECT_TRUE(logs.contains(watching_b));
  EXPECT_TRUE(logs.contains("[inbox] Watcher stopped"));
  // The file was written after the switch; a's watcher, had it lived on, would have taken it away.
  EXPECT_TRUE(fs::exists(a / ".inbox" / "late.md"));
  EXPECT_FALSE(logs.contains("[inbox] Ingested"));
  EXPECT_EQ(e.v.vault_path(), b);
  EXPECT_NE(core::hex_encode(e.v.master_key()->span()), core::hex_encode(key_a->span()));

  // A key store that fails leaves no key beside the old root.
  e.v.group_key_cell->lock.poison();
  auto r = unlock_vault(e.v, e.s, pw(), a.string(), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "internal lock error");
  EXPECT_FALSE(e.v.master_key());
  // The root is set only after both stores, so it still names b, now without keys.
  EXPECT_EQ(e.v.vault_path(), b);
  // The opening stopped b's threads before the stores and failed before starting any for a.
  EXPECT_EQ(e.sleeper->running(), 0u);
}

}  // namespace
}  // namespace sorvel
