// The vault records through the dispatcher, as the interface calls them: every store's round
// trip, caps, foreign elements, unreadable files kept aside, and the files as Python reads them.

#include "app/commands/internal_commands.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "app/commands/test_call.h"
#include "app/internal/rotation_reminders.h"
#include "app/internal/security_alerts.h"
#include "app/internal/test_records.h"
#include "app/pages/internal_store.h"
#include "app/pages/secret.h"
#include "app/pages/test_vault.h"
#include "app/search/search_state.h"
#include "app/vault/vault_state.h"
#include "core/util/encoding.h"
#include "core/util/json.h"
#include "core/vault/settings_file.h"
#include "tests/peer.h"
#include "tests/peer_util.h"

namespace sorvel::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using testing::call_command;

// The one key behind each `Records` fixture: the vault's master key, `opened` and `put_sealed`
// share it, and the Python check gets it in hex. A helper using other bytes could not open what
// the commands sealed.
const std::vector<std::uint8_t> kInternalCommandsKey(32, 7);

// Collects the commands whose `subsystem` equals `n` from the interface's own list, so the test
// follows that list rather than a copy of it. Text that does not parse gives an empty array; the
// caller must check the size, or a loop over the result would pass without testing anything.
json commands_of_subsystem(int n) {
  std::ifstream in(std::string(SORVEL_SOURCE_DIR) + "/ui/commands.json");
  std::stringstream ss;
  ss << in.rdbuf();
  json out = json::array();
  auto doc = core::parse_json(ss.str());
  if (!doc) return out;
  for (const json& c : (*doc)["commands"])
    if (c["subsystem"] == n) out.push_back(c);
  return out;
}

// A valid value of each argument kind the commands take.
json sample(const std::string& kind) {
  // Record kinds are tried first; a null answer means the kind is no record, and the scalars below
  // take over. Any other kind gets the string "x", an id that matches nothing in a fresh store.
  json record = testing::record_argument_sample(kind);
  if (!record.is_null()) return record;
  if (kind == "signed 64-bit integer" || kind == "unsigned 64-bit integer") return 5;
  return "x";
}

// The struct starts zeroed, so a path that cannot be read yields 0, which equals neither expected
// mode. The mask drops the file-type bits, so folders and files compare by permission bits alone.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// An open, unlocked vault behind the dispatcher, on a manual clock.
struct Records {
  // Members are destroyed in reverse order, so the runtime goes first and this folder last, after
  // the states that were given its root.
  testing::TempVault dir;
  // The time stands still until a test advances it. These seconds are 2025-01-31T09:30:00 UTC, so
  // stamps taken from this clock read exactly "2025-01-31T09:30:00.123+00:00".
  std::shared_ptr<core::ManualClock> clock =
      std::make_shared<core::ManualClock>(core::UtcTime{1'738'315'800, 123'000'000});
  std::shared_ptr<VaultState> vault = std::make_shared<VaultState>(clock);
  std::shared_ptr<SearchState> search = std::make_shared<SearchState>();
  std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
  CommandTable table;
  AsyncRuntime rt{2};

  // The two flags give the states under test: closed (no root, no key), locked (a root, no key)
  // and ready. Setup is checked with EXPECT because googletest's ASSERT macros return from the
  // function and cannot be used in a constructor.
  explicit Records(bool open = true, bool unlocked = true) {
    EXPECT_TRUE(register_internal_commands(table));
    states->manage(vault, "sorvel_lib::commands::crypto::VaultState");
    states->manage(search, "sorvel_lib::commands::search::SearchState");
    if (open) {
      EXPECT_TRUE(vault->set_root(dir.root()));
    }
    if (unlocked) {
      EXPECT_TRUE(vault->store_master_key(core::SecretBytes(kInternalCommandsKey)));
    }
  }
  // Each call passes through the same table, runtime and states, so calls on one fixture see each
  // other's files and key. The payload defaults to an empty object for commands without arguments.
  IpcAnswer call(const std::string& name, json payload = json::object()) {
    return call_command(table, rt, name, std::move(payload), states);
  }
  // The answer's JSON text; a failed call fails the test.
  std::string ok(const std::string& name, json payload = json::object()) {
    IpcAnswer a = call(name, std::move(payload));
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return a.json;
  }
  // The counterpart of `ok`: a call that succeeds fails the test. Errors arrive as a JSON string
  // and are returned without their quotes; any other answer comes back as raw JSON, so a mismatch
  // shows what was really sent.
  std::string error(const std::string& name, json payload = json::object()) {
    IpcAnswer a = call(name, std::move(payload));
    EXPECT_FALSE(a.ok) << name << ": " << a.json;
    auto text = core::parse_json(a.json);
    return text && text->is_string() ? text->get<std::string>() : a.json;
  }
  // An empty name gives the folder of the stores itself, which the permission test and the Python
  // check rely on.
  fs::path path(std::string_view file) const { return internal_store_path(dir.root(), file); }
  std::string raw(std::string_view file) const {
    return dir.read(".zuzovidodod/internal/" + std::string(file));
  }
  // A sealed store's text as opened under the key.
  std::string opened(std::string_view file) const {
    return read_internal_file(path(file), kInternalCommandsKey).value_or("<none>");
  }
  // Writes past the commands and without sealing, even for a sealed store. This is how tests plant
  // foreign, damaged or oversized files.
  void put(std::string_view file, std::string_view text) const {
    dir.write(".zuzovidodod/internal/" + std::string(file), text);
  }
  // Seals under the vault's own key, whatever the file is. Used on a plain store it makes text
  // which that store's reader must not accept.
  void put_sealed(std::string_view file, std::string_view json_text) const {
    EXPECT_TRUE(save_sealed_store(dir.root(), file, json_text, kInternalCommandsKey));
  }
  // Tells whether a set-aside copy exists beside the store. The default suffix is the first name
  // used; when it is taken, the next copy gets ".unreadable.1".
  bool aside(std::string_view file, std::string_view suffix = ".unreadable") const {
    return fs::exists(path(std::string(file) + std::string(suffix)));
  }
};

// Sealed stores need the key; plain ones do not.
bool is_sealed_command(const std::string& name) {
  // A name missing here counts as sealed, so a new command on a plain store must be added or the
  // test below will expect "Vault locked" from it. `post_unlock_init` is listed because it too
  // answers without the key.
  static const std::set<std::string> plain = {"get_devices",
                                              "register_device",
                                              "remove_device",
                                              "post_unlock_init",
                                              "get_import_history",
                                              "log_import",
                                              "get_automation_rules",
                                              "save_automation_rule",
                                              "delete_automation_rule",
                                              "toggle_automation_rule",
                                              "get_vault_stats",
                                              "save_vault_stats_snapshot"};
  return !plain.contains(name);
}

TEST(InternalCommands, EveryCommandReadsItsArgumentsThenNeedsTheVaultAndForSealedStoresTheKey) {
  const json list = commands_of_subsystem(21);
  // The exact count guards the loop: a command list that is missing or does not parse would give
  // zero passes and a green test. Commands still marked as waiting are included in the 34.
  ASSERT_EQ(list.size(), 34u);
  // `closed` has neither root nor key, `locked` has a root but no key. Comparing their errors
  // shows the order of the checks: arguments, then the vault, then the key.
  Records closed(false, false), locked(true, false);
  std::size_t registered = 0;
  for (const json& c : list) {
    const std::string name = c["name"];
    SCOPED_TRACE(name);
    const CommandTable::Entry* e = closed.table.find(name);
    // A command marked as waiting must not be in the table yet. Once it is registered, its mark in
    // the list has to go, or this check fails.
    if (c.value("waiting", false)) {
      EXPECT_EQ(e, nullptr);
      continue;
    }
    ASSERT_NE(e, nullptr);
    ++registered;
    // No async entry means the command runs inline in the dispatcher.
    EXPECT_EQ(e->async, nullptr);
    json payload = json::object();
    // The payload grows by one argument per pass, and the call is made before the key is added.
    // With two arguments the first call must name the first key as missing, the second call the
    // second key. So the listed order has to match the order in which the command reads its
    // arguments.
    for (const json& arg : c["args"]) {
      const std::string key = arg["key"];
      EXPECT_EQ(
          closed.error(name, payload),
          fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                      name, name, key));
      payload[key] = sample(arg["kind"]);
    }
    // With the arguments complete, the next obstacle is the missing root. The loop above got
    // argument errors from the same closed vault, so arguments are checked before the vault is.
    EXPECT_EQ(closed.error(name, payload), "Vault not open");
    if (is_sealed_command(name)) {
      EXPECT_EQ(locked.error(name, payload), "Vault locked");
    } else if (name == "toggle_automation_rule") {
      // The sample id "x" matches no rule in an empty store. Getting this far without a key shows
      // that the rules need none.
      EXPECT_EQ(locked.error(name, payload), "Rule not found");
    } else {
      // These calls also have a purpose later on: they create the four plain files whose presence
      // and permissions are checked after the loop.
      locked.ok(name, payload);
    }
  }
  // Catches the opposite gap: a command in the table that the interface's list does not name would
  // make the table larger than the count.
  EXPECT_EQ(closed.table.size(), registered);
  // Nothing sealed was written without the key; the plain stores were.
  for (auto f : {"security-alerts.json", "password-health.json", "usage-journal.json",
                 "extension-prefs.json", "templates.json", "share-log.json"})
    EXPECT_FALSE(fs::exists(locked.path(f))) << f;
  for (auto f :
       {"device-registry.json", "import-history.json", "automation-rules.json", "vault-stats.json"})
    EXPECT_TRUE(fs::exists(locked.path(f))) << f;
  // The folder is open to its owner alone, and so is each store file, the plain ones included.
  EXPECT_EQ(mode_of(locked.path("")), 0700u);
  EXPECT_EQ(mode_of(locked.path("import-history.json")), 0600u);
}

TEST(InternalCommands, SealedStoresRefuseALockedVaultEvenOverPlainJson) {
  // Plain JSON could be read without any key, so this shows that the refusal comes from the locked
  // vault and not from a failed opening. The file must also stay byte for byte as it was.
  Records r(true, false);
  r.put("templates.json", R"({"templates":[]})");
  EXPECT_EQ(r.error("get_templates"), "Vault locked");
  EXPECT_EQ(r.raw("templates.json"), R"({"templates":[]})");
}

// The stores whose append keeps every element as read and the newest `cap` of them.
struct AppendStore {
  // One row drives the whole test for one store: the command that appends, its argument's key, the
  // command that reads, and the file's name.
  std::string append, arg, get, file;
  // Decides how the file is compared: sealed stores hold compact JSON behind the "enc:v1:" prefix,
  // plain ones indented JSON.
  StoreKind kind;
  std::size_t cap;
  json sent;           // what the caller sends
  std::string stored;  // as it is stored and answered: every key, absent ones null
  json foreign;        // an element the strict reader refuses
};

// Built during static initialisation, so `sample` runs before main. The `foreign` values fail in
// different ways: the usage entry lacks `label`, the share entry lacks `recipient`, and the import
// history gets the bare number 7. Order matters in `stored`, which is compared as text.
const AppendStore kAppendStores[] = {
    {"add_security_alert", "alert", "get_all_security_alerts", "security-alerts.json",
     StoreKind::Sealed, 500, sample("SecurityAlert"),
     R"({"id":"a1","timestamp":"t","alert_type":"custom","severity":"low","title":"T","description":"D","page_path":null,"label":null,"dismissed":false,"resolved":false})",
     json{{"id", "a0"}, {"timestamp", "t"}}},
    {"log_credential_usage", "entry", "get_usage_journal", "usage-journal.json", StoreKind::Sealed,
     5000, sample("UsageEntry"),
     R"({"timestamp":"2025-01-01T00:00:00Z","page_path":"p.md","label":"L","action":"copy","source":"ui","domain":null,"device_id":null})",
     json{{"timestamp", "t"}, {"page_path", "p.md"}, {"action", "a"}, {"source", "s"}}},
    {"log_import", "record", "get_import_history", "import-history.json", StoreKind::Plain, 200,
     sample("ImportRecord"),
     R"({"timestamp":"t","source":"csv","filename":null,"items_imported":1,"pages_created":2,"secrets_imported":3,"duplicates_skipped":4,"failures":5,"file_hash":null,"target_folder":"imports"})",
     7},
    {"log_share", "entry", "get_share_log", "share-log.json", StoreKind::Sealed, 1000,
     sample("ShareLogEntry"),
     R"({"timestamp":"t","item_title":"I","page_path":"p.md","share_type":"page","recipient":"r@x","expires_at":null,"accessed":false,"revoked":false,"share_id":null})",
     json{{"timestamp", "t"},
          {"item_title", "I"},
          {"page_path", "p.md"},
          {"share_type", "page"},
          {"accessed", false},
          {"revoked", false}}},
};

TEST(InternalCommands, AppendedStoresKeepTheNewestUpToTheirCapAndForeignElements) {
  for (const AppendStore& s : kAppendStores) {
    SCOPED_TRACE(s.append);
    // A fresh vault per store, so one row's files and caps cannot affect the next.
    Records r;
    // A store without a file reads as an empty list, not as an error.
    EXPECT_EQ(r.ok(s.get), "[]");
    EXPECT_EQ(r.ok(s.append, {{s.arg, s.sent}}), "null");
    EXPECT_EQ(r.ok(s.get), "[" + s.stored + "]");
    if (s.kind == StoreKind::Sealed) {
      EXPECT_TRUE(r.raw(s.file).starts_with("enc:v1:"));
      EXPECT_EQ(r.opened(s.file), "[" + s.stored + "]");
    } else {
      EXPECT_EQ(r.raw(s.file), core::dump_pretty(*core::parse_ordered_json("[" + s.stored + "]")));
    }

    // Over the cap (written by other means): one append leaves the newest `cap`, the new one
    // last. The element numbered 0 goes first.
    auto numbered = [&](std::size_t n) {
      // Overwrites the value of whichever key comes first, `id` for alerts and `timestamp` for the
      // others, so one helper numbers the elements of each store. It needs the ordered JSON type;
      // the default one would sort the keys and pick another.
      ordered_json e = *core::parse_ordered_json(s.stored);
      e[e.begin().key()] = "n" + std::to_string(n);
      return e;
    };
    ordered_json many = ordered_json::array();
    // For a cap of 500 this stores the elements 0 to 509. The append makes 511, so the 11 oldest,
    // 0 to 10, are dropped and number 11 becomes the first. Trimming has to handle any excess in
    // one go, not just a single element.
    for (std::size_t i = 0; i < s.cap + 10; ++i) many.push_back(numbered(i));
    const std::string text = core::dump_compact(many);
    if (s.kind == StoreKind::Sealed)
      r.put_sealed(s.file, text);
    else
      r.put(s.file, text);
    ASSERT_TRUE(r.ok(s.append, {{s.arg, s.sent}}) == "null");
    auto all = core::parse_ordered_json(r.ok(s.get));
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), s.cap);
    EXPECT_EQ((*all)[0], numbered(11));
    // Compared as text, which also checks the key order and the nulls of the element just
    // appended.
    EXPECT_EQ(core::dump_compact(all->back()), s.stored);

    // A foreign element empties the strict answer, and every append keeps it as read.
    r.put(s.file, "[" + core::dump_compact(ordered_json(s.foreign)) + "," + s.stored + "]");
    // The reader gives up the whole answer over one bad element. The good element beside it is not
    // lost, merely not shown, as the checks after the append prove.
    EXPECT_EQ(r.ok(s.get), "[]");
    r.ok(s.append, {{s.arg, s.sent}});
    // Still empty: the append keeps the foreign element, so the strict reader keeps refusing the
    // list.
    EXPECT_EQ(r.ok(s.get), "[]");
    // The test planted plain text in both kinds of store. The append writes a sealed store back
    // sealed, so it has to be opened here rather than read raw.
    const std::string kept = s.kind == StoreKind::Sealed ? r.opened(s.file) : r.raw(s.file);
    EXPECT_EQ(*core::parse_ordered_json(kept),
              *core::parse_ordered_json("[" + core::dump_compact(ordered_json(s.foreign)) + "," +
                                        s.stored + "," + s.stored + "]"));
    // The file was a valid array, so there was no reason to set it aside. That happens when the
    // outer shape is wrong, as in the next step.
    EXPECT_FALSE(r.aside(s.file));

    // A file that is no array at all is kept aside by the next append, which starts afresh.
    r.put(s.file, "{\"not\": \"a list\"}");
    // An object cannot take an appended element. The old text moves aside unchanged, and the store
    // restarts with the new element alone.
    r.ok(s.append, {{s.arg, s.sent}});
    EXPECT_EQ(r.ok(s.get), "[" + s.stored + "]");
    EXPECT_EQ(r.raw(s.file + ".unreadable"), "{\"not\": \"a list\"}");
  }
}

// The stores read strictly and rewritten whole: one bad element empties the answer, and the
// next change keeps the file aside before it writes, so nothing is lost.
struct StrictStore {
  std::string change;
  json args;
  std::string get, file, bad;  // `bad`: a file the strict reader refuses
};

// Most of the `bad` files are valid JSON that breaks the record's rules: `total_pages` of -1, an
// `auto_pin` rule without `min_uses`, preferences without `recently_used`. So it is the strict
// reading that refuses them, not the parser.
TEST(InternalCommands, StrictStoresKeepAnUnparsableFileAsideOnTheirNextChange) {
  json rule = sample("AutomationRule"), tmpl = sample("SecretTemplate");
  const StrictStore stores[] = {
      {"save_health_snapshot",
       {{"snapshot", sample("PasswordHealthSnapshot")}},
       "get_health_history",
       "password-health.json",
       R"({"snapshots":[{"timestamp":"t"}]})"},
      {"save_vault_stats_snapshot",
       {{"snapshot", sample("StatsSnapshot")}},
       "get_vault_stats",
       "vault-stats.json",
       R"({"snapshots":[{"timestamp":"t","total_pages":-1}]})"},
      {"register_device",
       {{"deviceId", "d"}, {"deviceName", "n"}, {"os", "o"}, {"deviceType", "t"}},
       "get_devices",
       "device-registry.json",
       R"({"devices":[{"device_id":"x"}]})"},
      {"save_template",
       {{"template", tmpl}},
       "get_templates",
       "templates.json",
       R"({"templates":[{"id":"x","name":"n","fields":[],"use_count":0,"created_at":"c"}]})"},
      {"save_automation_rule",
       {{"rule", rule}},
       "get_automation_rules",
       "automation-rules.json",
       R"({"rules":[{"id":"x","name":"n","enabled":true,"rule_type":{"type":"auto_pin"},"created_at":"c"}]})"},
      {"mark_share_revoked",
       {{"shareId", "s"}},
       "get_share_log",
       "share-log.json",
       R"([{"timestamp":"t","item_title":"I","page_path":"p","share_type":"page","accessed":false,"revoked":false}])"},
      {"save_extension_prefs",
       {{"prefs", sample("ExtensionPrefs")}},
       "get_extension_prefs",
       "extension-prefs.json",
       R"({"excluded_domains":[],"domain_preferences":[]})"},
  };
  for (const StrictStore& s : stores) {
    SCOPED_TRACE(s.change);
    Records r;
    r.put(s.file, s.bad);
    // Reading a refused file answers the empty store and leaves the file where it is. Lists answer
    // "[]", while the preferences answer their default record, hence the two forms accepted below.
    const std::string empty = r.ok(s.get);
    EXPECT_TRUE(empty == "[]" || empty.starts_with("{\"excluded_domains\":[]")) << empty;
    r.ok(s.change, s.args);
    // The set-aside copy must hold the exact bytes, which rules out a copy that was parsed and
    // written again.
    EXPECT_EQ(r.raw(s.file + ".unreadable"), s.bad);
    // Marking a share adds no entry. On a store that reads as empty it finds nothing to mark, so
    // the answer stays "[]" even though the file was replaced.
    if (s.change != "mark_share_revoked") {
      EXPECT_NE(r.ok(s.get), empty);  // the change stands
    }
    // Sealed under another key: unreadable as well, and kept too, under the next free name.
    if (is_sealed_command(s.get)) {
      // The text is valid but sealed under 32 bytes of 1, so the vault's key cannot open it. The
      // name ".unreadable" is still taken by the first copy and must not be overwritten, so this
      // one goes to ".unreadable.1".
      EXPECT_TRUE(save_sealed_store(r.dir.root(), s.file, "[]", std::vector<std::uint8_t>(32, 1)));
      const std::string foreign = r.raw(s.file);
      EXPECT_EQ(r.ok(s.get), empty);
      r.ok(s.change, s.args);
      EXPECT_EQ(r.raw(s.file + ".unreadable.1"), foreign);
    }
  }
}

TEST(InternalCommands, SecurityAlertsListDismissAndResolveTheFirstOfAnId) {
  Records r;
  EXPECT_EQ(r.ok("resolve_security_alert", {{"alertId", "nothing"}}), "null");
  EXPECT_EQ(r.opened("security-alerts.json"), "[]");  // written even without a match

  auto alert = [](std::string id, std::string title) {
    json a = sample("SecurityAlert");
    a["id"] = id;
    a["title"] = title;
    return a;
  };
  // Two alerts share the id "a", so the test can tell a change to the first match from a change to
  // both.
  for (auto [id, title] : {std::pair{"a", "first"}, {"a", "second"}, {"b", "third"}})
    r.ok("add_security_alert", {{"alert", alert(id, title)}});
  r.ok("dismiss_security_alert", {{"alertId", "a"}});
  r.ok("resolve_security_alert", {{"alertId", "b"}});
  r.ok("dismiss_security_alert", {{"alertId", "b"}});  // a resolved one may be dismissed too
  // The first "a" is dismissed and "b" is both dismissed and resolved, which leaves the second
  // "a". The full list still holds the three alerts.
  auto open = core::parse_json(r.ok("get_security_alerts"));
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ((*open)[0]["title"], "second");
  auto all = core::parse_json(r.ok("get_all_security_alerts"));
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0]["dismissed"], true);
  EXPECT_EQ((*all)[0]["resolved"], false);
  EXPECT_EQ((*all)[2]["dismissed"], true);
  EXPECT_EQ((*all)[2]["resolved"], true);

  // The argument's own checks: every key but the location is required, values strictly typed.
  json no_flag = alert("c", "x");
  // A missing flag is refused rather than taken as false.
  no_flag.erase("dismissed");
  EXPECT_EQ(r.error("add_security_alert", {{"alert", no_flag}}),
            "invalid args `alert` for command `add_security_alert`: missing field `dismissed`");
  // `page_path` and `label` accept null, and an unknown key is accepted but not stored. The answer
  // checked below ends right after `resolved`, with no `extra`.
  json located = alert("c", "x");
  located["page_path"] = "p.md";
  located["label"] = nullptr;
  located["extra"] = 1;
  r.ok("add_security_alert", {{"alert", located}});
  EXPECT_TRUE(
      r.ok("get_all_security_alerts")
          .ends_with(R"("page_path":"p.md","label":null,"dismissed":false,"resolved":false}])"));
  EXPECT_EQ(r.error("dismiss_security_alert", {{"alertId", 3}}),
            "invalid args `alertId` for command `dismiss_security_alert`: invalid type: integer "
            "`3`, expected a string");
}

// The rotation-reminder thread raises alerts while the interface dismisses others: both
// changes of the one store land.
TEST(InternalCommands, RemindersRaisedBesideDismissalsLoseNoUpdate) {
  Records r;
  constexpr int kPages = 25, kDismissed = 25;
  std::filesystem::create_directories(r.dir.root() / ".zuzovidodod");
  // The reminder limit is 30 days. The pages are dated 2024-01-01 and the clock stands at
  // 2025-01-31, 396 days later, so each page is due. The settings folder has to exist before the
  // configuration is written.
  ASSERT_TRUE(core::update_config(r.dir.root(),
                                  [](core::VaultConfig& c) { c.rotation_reminder_days = 30; }));
  // One sealed block per page gives exactly one reminder per page, so the final count can be
  // compared with `kPages`. The blocks are sealed under the key that is handed to the reminder
  // check.
  for (int i = 0; i < kPages; ++i)
    r.dir.write(fmt::format("bank/b{}.md", i),
                testing::page_text(fmt::format("b{}", i), fmt::format("Bank {}", i),
                                   *seal_secret_blocks(":::secret[Login]\npassword: pw\n:::\n",
                                                       kInternalCommandsKey),
                                   "folder: bank\n", "2024-01-01T00:00:00Z"));
  for (int i = 0; i < kDismissed; ++i) {
    json a = sample("SecurityAlert");
    a["id"] = "ui-" + std::to_string(i);
    r.ok("add_security_alert", {{"alert", a}});
  }
  // This calls the reminder check directly while the main thread works through the dispatcher.
  // Both sides read the alert file, change it and write it back whole. If the two cycles were not
  // kept apart, the later write would erase what the other had just stored.
  std::thread reminders([&] {
    check_rotation_reminders(r.dir.root(), core::SecretBytes(kInternalCommandsKey), *r.clock);
  });
  for (int i = 0; i < kDismissed; ++i)
    r.ok("dismiss_security_alert", {{"alertId", "ui-" + std::to_string(i)}});
  // The file is read after both sides have finished; reading earlier would count reminders that
  // are still being written.
  reminders.join();
  auto all = load_security_alerts(r.dir.root(), kInternalCommandsKey);
  int reminded = 0, dismissed = 0;
  for (const auto& a : all) {
    // Each test adds 0 or 1. A lost reminder would lower the first sum, a dismissal overwritten by
    // an older copy of the list the second.
    reminded += a.alert_type == "password_expiry";
    dismissed += a.dismissed;
  }
  EXPECT_EQ(reminded, kPages);
  EXPECT_EQ(dismissed, kDismissed);
}

// A vault of known credentials: two holding the same very weak value, one weak, one strong.
void write_known_credentials(const Records& r) {
  // Three credentials sit on one page, so this path must appear once per finding and not once per
  // page. The order of the blocks, Mail, Bank, Wifi, fixes the order of the alerts the scan test
  // expects.
  r.dir.write("a.md",
              testing::page_text("a", "Accounts",
                                 *seal_secret_blocks(":::secret[Mail]\npassword: aaaa\n:::\n"
                                                     ":::secret[Bank]\npassword: aaaa\n:::\n"
                                                     ":::secret[Wifi]\npassword: qzmvrtw\n:::\n",
                                                     kInternalCommandsKey)));
  // The strong, unique value should raise nothing but still counts towards the total of four.
  r.dir.write("b.md", testing::page_text(
                          "b", "Strong",
                          *seal_secret_blocks(":::secret[Vpn]\npassword: Xk9#mQ2$vL7!pW4&\n:::\n",
                                              kInternalCommandsKey)));
}

// Builds an alert as if an earlier run had left it. The fixed id and the dismissed flag replace
// what `make` set, so the tests control both.
SecurityAlert stored_alert(std::string type, std::string id, bool dismissed = false) {
  SecurityAlert a = SecurityAlert::make(std::move(type), "high", "earlier", "d");
  a.id = std::move(id);
  a.dismissed = dismissed;
  return a;
}

TEST(InternalCommands, SecurityScanRaisesAlertsPerFindingResolvesEarlierOnesAndRecordsASnapshot) {
  Records r;
  // Together with the three stored alerts this covers what a scan may meet: an open finding of its
  // own type, a dismissed one, and an alert of a type it does not handle.
  write_known_credentials(r);
  ASSERT_TRUE(save_security_alerts(
      r.dir.root(), kInternalCommandsKey,
      {stored_alert("weak_password", "open"), stored_alert("reused_password", "dismissed", true),
       stored_alert("rotation_due", "other")}));

  // Five findings: three weak values (Mail, Bank, Wifi) and two reused ones (Mail and Bank hold
  // the same value). The answer counts findings, not credentials.
  EXPECT_EQ(r.ok("run_security_scan"), "5");
  auto all = load_security_alerts(r.dir.root(), kInternalCommandsKey);
  // Three earlier alerts plus five new ones. Earlier alerts keep their places, so the new ones
  // start at index 3.
  ASSERT_EQ(all.size(), 8u);
  EXPECT_TRUE(all[0].resolved);
  EXPECT_TRUE(all[1].dismissed);
  EXPECT_FALSE(all[1].resolved);  // a dismissed finding stays as it was
  EXPECT_FALSE(all[2].resolved);  // another type is not the scan's
  // Findings come credential by credential, weak before reused. Mail and Bank give two alerts each
  // and Wifi one. The shared value rates critical, Wifi's high.
  struct Want {
    std::string_view type, severity, label;
  } want[] = {{"weak_password", "critical", "Mail"},
              {"reused_password", "high", "Mail"},
              {"weak_password", "critical", "Bank"},
              {"reused_password", "high", "Bank"},
              {"weak_password", "high", "Wifi"}};
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const SecurityAlert& a = all[3 + i];
    EXPECT_EQ(a.alert_type, want[i].type) << i;
    EXPECT_EQ(a.severity, want[i].severity) << i;
    EXPECT_EQ(a.label, want[i].label) << i;
    EXPECT_EQ(a.page_path, "a.md") << i;
    EXPECT_FALSE(a.resolved || a.dismissed) << i;
  }
  // Index 7 is the Wifi alert. The text is compared up to the estimated time, which is left open.
  EXPECT_TRUE(all[7].description.starts_with(
      "Password strength is Weak (score 1/4). Estimated crack time: "))
      << all[7].description;
  auto snapshot = core::parse_json(r.ok("get_latest_health"));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ((*snapshot)["total_credentials"], 4);
  EXPECT_EQ((*snapshot)["weak_count"], 3);
  EXPECT_EQ((*snapshot)["reused_count"], 2);
  EXPECT_EQ((*snapshot)["score"], 0);  // (3 + 2) × 100 / 4 is above 100
  EXPECT_EQ((*snapshot)["old_count"], 0);
  // A page is listed once for each finding: a.md three times as weak and twice as reused. The list
  // lengths match the counts above.
  EXPECT_EQ((*snapshot)["weak_credentials"], json::array({"a.md", "a.md", "a.md"}));
  EXPECT_EQ((*snapshot)["reused_credentials"], json::array({"a.md", "a.md"}));
  EXPECT_EQ((*snapshot)["compromised_credentials"], json::array());
  EXPECT_TRUE((*snapshot)["timestamp"].get<std::string>().ends_with("+00:00"));

  // Again: the first run's alerts are resolved and as many new ones raised.
  EXPECT_EQ(r.ok("run_security_scan"), "5");
  // Eight alerts plus five new ones make 13. Since the order of findings is stable, each new alert
  // carries the label of the one five places before it.
  all = load_security_alerts(r.dir.root(), kInternalCommandsKey);
  ASSERT_EQ(all.size(), 13u);
  for (std::size_t i = 3; i < 8; ++i) EXPECT_TRUE(all[i].resolved) << i;
  for (std::size_t i = 8; i < 13; ++i) {
    EXPECT_FALSE(all[i].resolved) << i;
    EXPECT_EQ(all[i].label, all[i - 5].label) << i;
  }
  // Each scan adds a snapshot to the history, so two runs leave two.
  EXPECT_EQ(core::parse_json(r.ok("get_health_history"))->size(), 2u);

  // Without credentials: nothing raised, the open findings resolved, a perfect score.
  fs::remove(r.dir.root() / "a.md");
  fs::remove(r.dir.root() / "b.md");
  // With zero credentials there is nothing to divide by, so the score must come from its own case
  // and be 100. No alert is added: the list stays at 13, and the last five are resolved.
  EXPECT_EQ(r.ok("run_security_scan"), "0");
  all = load_security_alerts(r.dir.root(), kInternalCommandsKey);
  ASSERT_EQ(all.size(), 13u);
  for (std::size_t i = 8; i < 13; ++i) EXPECT_TRUE(all[i].resolved) << i;
  snapshot = core::parse_json(r.ok("get_latest_health"));
  EXPECT_EQ((*snapshot)["score"], 100);
  EXPECT_EQ((*snapshot)["total_credentials"], 0);
}

// Neither store changes when one of them cannot be replaced (a folder stands in its place).
TEST(InternalCommands, SecurityScanThatCannotStoreEitherStoreFailsAndChangesNeither) {
  for (std::string_view blocked : {"security-alerts.json", "password-health.json"}) {
    SCOPED_TRACE(blocked);
    Records r;
    write_known_credentials(r);
    // Both stores need real content before the scan. Otherwise an unchanged file could not be told
    // from one that was never written.
    ASSERT_TRUE(save_security_alerts(r.dir.root(), kInternalCommandsKey,
                                     {stored_alert("weak_password", "open")}));
    r.ok("save_health_snapshot", {{"snapshot", sample("PasswordHealthSnapshot")}});
    const fs::path folder = r.path(blocked);
    // A file cannot be renamed over a folder, and the child folder keeps this one from being
    // empty. Unlike withdrawn permissions, this obstacle also holds for a privileged user.
    fs::remove(folder);
    fs::create_directories(folder / "inside");
    const std::string other = blocked == "security-alerts.json" ? "password-health.json"
                                                                 : "security-alerts.json";
    // Sealing uses a fresh nonce, so rewriting even the same content would change these bytes.
    // Equality afterwards shows that the other store was not written and restored by sealing
    // again.
    const std::string before = r.raw(other);

    EXPECT_TRUE(r.error("run_security_scan").starts_with("I/O error: "));
    EXPECT_EQ(r.raw(other), before);
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    // The folder must hold just the two known names afterwards: no half-written file and no
    // set-aside copy may remain after the failure.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder.parent_path()))
      names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"password-health.json", "security-alerts.json"}));
  }
}

TEST(InternalCommands, HealthHistoryKeepsTheNewest100AndAnswersTheLatest) {
  Records r;
  // Without a file the latest snapshot is null, while the history is an empty list.
  EXPECT_EQ(r.ok("get_latest_health"), "null");
  EXPECT_EQ(r.ok("get_health_history"), "[]");
  json snap = sample("PasswordHealthSnapshot");
  snap["extra"] = "dropped";
  // The snapshots s0 to s100 are 101, one above the cap, so s0 is dropped and s1 leads.
  for (int i = 0; i < 101; ++i) {
    snap["timestamp"] = "s" + std::to_string(i);
    r.ok("save_health_snapshot", {{"snapshot", snap}});
  }
  auto history = core::parse_json(r.ok("get_health_history"));
  ASSERT_EQ(history->size(), 100u);
  EXPECT_EQ((*history)[0]["timestamp"], "s1");
  EXPECT_EQ(
      r.ok("get_latest_health"),
      R"({"timestamp":"s100","score":1,"total_credentials":2,"weak_count":3,"reused_count":4,"old_count":5,"compromised_count":6,"weak_credentials":["w"],"reused_credentials":[],"compromised_credentials":[]})");
  EXPECT_TRUE(r.opened("password-health.json").starts_with(R"({"snapshots":[{"timestamp":"s1",)"));
  // The counts are unsigned 32-bit: -1 lies below the range, 4294967296 is one above its maximum,
  // and 1.5 is not an integer. The prefix ends at "invalid ", so it covers both a wrong value and
  // a wrong type.
  for (json bad : {json(-1), json(4294967296), json(1.5)}) {
    json s = sample("PasswordHealthSnapshot");
    s["score"] = bad;
    EXPECT_TRUE(
        r.error("save_health_snapshot", {{"snapshot", s}})
            .starts_with("invalid args `snapshot` for command `save_health_snapshot`: invalid "))
        << bad;
  }
  // 150 stored elsewhere: one append cuts to the newest 100.
  ordered_json many = ordered_json::array();
  // With the append there are 151 snapshots; the oldest 51, o0 to o50, are dropped and o51 becomes
  // the first.
  for (int i = 0; i < 150; ++i) {
    json s = sample("PasswordHealthSnapshot");
    s["timestamp"] = "o" + std::to_string(i);
    many.push_back(ordered_json::parse(s.dump()));
  }
  r.put_sealed("password-health.json", core::dump_compact(ordered_json{{"snapshots", many}}));
  r.ok("save_health_snapshot", {{"snapshot", sample("PasswordHealthSnapshot")}});
  history = core::parse_json(r.ok("get_health_history"));
  ASSERT_EQ(history->size(), 100u);
  EXPECT_EQ((*history)[0]["timestamp"], "o51");
}

TEST(InternalCommands, UsageJournalAnswersRecentAndStaleCredentials) {
  Records r;
  const core::UtcTime now = r.clock->now();
  // Builds a timestamp a given number of seconds before the fixed clock, written with Z. Ages are
  // therefore exact and do not depend on how long the test runs.
  auto ago = [&](std::int64_t secs) {
    return core::format_rfc3339(core::UtcTime{now.secs - secs, now.nanos}, core::UtcOffset::Z);
  };
  auto log = [&](std::string path, std::string label, std::string ts) {
    json e = sample("UsageEntry");
    e["page_path"] = path, e["label"] = label, e["timestamp"] = ts;
    r.ok("log_credential_usage", {{"entry", e}});
  };
  EXPECT_EQ(r.ok("get_recently_used", {{"limit", 10}}), "[]");
  constexpr std::int64_t kDay = 86400;
  log("a.md", "A", ago(40 * kDay));
  log("a.md", "A", ago(39 * kDay));
  log("b.md", "B", ago(31 * kDay));  // stale at 30 days
  log("c.md", "C", ago(40 * kDay));
  log("c.md", "C", ago(29 * kDay));           // an old earlier entry, a recent last one
  log("d.md", "D", "yesterday");              // never stale
  log("e.md", "Login: work", ago(kDay / 2));  // a label with a colon
  // The same instant written with another offset: +02:00 is two hours earlier in UTC terms.
  log("f.md", "F",
      core::format_rfc3339(core::UtcTime{now.secs - 30 * kDay + 3600, 0}).substr(0, 19) + "+02:00");
  // Logged last and ten seconds old, so a.md counts as recent although its two earlier entries are
  // far older than 30 days.
  log("a.md", "A", ago(10));

  // The order follows the journal, newest entry first, not the timestamps: f.md is some 30 days
  // old by its stamp but was logged after e.md and precedes it. A credential logged several times
  // appears once.
  auto recent = core::parse_json(r.ok("get_recently_used", {{"limit", 3}}));
  ASSERT_EQ(recent->size(), 3u);
  EXPECT_EQ((*recent)[0]["page_path"], "a.md");
  EXPECT_EQ((*recent)[1]["page_path"], "f.md");
  EXPECT_EQ((*recent)[2]["page_path"], "e.md");
  // Nine entries name six credentials, so a limit above that returns six. The entry dated
  // "yesterday" is among them, since this list needs no readable time.
  EXPECT_EQ(core::parse_json(r.ok("get_recently_used", {{"limit", 100}}))->size(), 6u);
  EXPECT_EQ(r.ok("get_recently_used", {{"limit", 0}}), "[]");
  // The limit is unsigned, so -1 fails as an argument and never reaches the journal.
  EXPECT_TRUE(r.error("get_recently_used", {{"limit", -1}}).starts_with("invalid args `limit`"));

  // Joins path and label to compare credentials as a set, so the test does not fix an order. Each
  // answer is a triple whose third element is the time of last use.
  auto stale = [&](std::int64_t days) {
    std::set<std::string> out;
    auto list = core::parse_json(r.ok("find_stale_credentials", {{"days", days}}));
    for (const auto& c : *list) out.insert(c[0].get<std::string>() + "|" + c[1].get<std::string>());
    return out;
  };
  // b.md was last used 31 days ago. f.md shows a time one hour inside the limit, but its +02:00
  // offset puts the real instant at 30 days and one hour. Comparing the texts, or ignoring the
  // offset, would miss it. The last use of c.md, 29 days ago, outweighs its older entry.
  EXPECT_EQ(stale(30), (std::set<std::string>{"b.md|B", "f.md|F"}));
  // With zero days the cut-off is now, so each credential with a readable last use qualifies. d.md
  // stays out because "yesterday" is no timestamp.
  EXPECT_EQ(stale(0),
            (std::set<std::string>{"a.md|A", "b.md|B", "c.md|C", "e.md|Login: work", "f.md|F"}));
  EXPECT_EQ(stale(-1), stale(0));  // the cut-off a day ahead takes the last day's uses too
  // The oldest last use is 31 days back. The 40-day entries of a.md and c.md do not count, as both
  // were used again later.
  EXPECT_EQ(stale(41), std::set<std::string>{});
  // Cut-offs past every representable instant are clamped, not overflowed.
  EXPECT_EQ(stale(std::numeric_limits<std::int64_t>::max()), std::set<std::string>{});
  EXPECT_EQ(stale(std::numeric_limits<std::int64_t>::min()), stale(0));
  auto whole = core::parse_json(r.ok("find_stale_credentials", {{"days", 30}}));
  for (const auto& c : *whole)
    if (c[0] == "b.md") {
      // The time is returned as the text that was logged.
      EXPECT_EQ(c[2], ago(31 * kDay));
    }

  json no_label = sample("UsageEntry");
  no_label.erase("label");
  EXPECT_EQ(r.error("log_credential_usage", {{"entry", no_label}}),
            "invalid args `entry` for command `log_credential_usage`: missing field `label`");
}

TEST(InternalCommands, DeviceRegistryKeepsOneCurrentDevice) {
  Records r;
  // Removing an unknown device succeeds and still writes the file, here an empty registry in
  // indented form.
  EXPECT_EQ(r.ok("remove_device", {{"deviceId", "nobody"}}), "null");
  EXPECT_EQ(r.raw("device-registry.json"), "{\n  \"devices\": []\n}");
  // Moves the clock five seconds after each registration, so consecutive calls carry different
  // times: the phone at 0 seconds, the laptop at 5.
  auto reg = [&](std::string id, std::string name, std::string os, std::string type) {
    r.ok("register_device",
         {{"deviceId", id}, {"deviceName", name}, {"os", os}, {"deviceType", type}});
    r.clock->advance(std::chrono::seconds(5));
  };
  reg("phone", "Phone", "ios", "mobile");
  reg("laptop", "Laptop", "linux", "desktop");
  auto devices = core::parse_json(r.ok("get_devices"));
  ASSERT_EQ(devices->size(), 2u);
  EXPECT_EQ((*devices)[1]["first_seen"], (*devices)[1]["last_seen"]);
  // Registering the laptop took the current mark from the phone; a device need not be removed to
  // lose it.
  EXPECT_EQ((*devices)[0]["is_current"], false);
  EXPECT_EQ((*devices)[1]["is_current"], true);
  EXPECT_EQ((*devices)[0]["first_seen"], "2025-01-31T09:30:00.123+00:00");

  // A known id changes its name and last-seen time only; values set elsewhere stay.
  auto text = core::parse_ordered_json(r.raw("device-registry.json"));
  (*text)["devices"][0]["biometric_enrolled"] = true;
  (*text)["devices"][0]["last_synced"] = "2025-01-01T00:00:00Z";
  r.put("device-registry.json", core::dump_pretty(*text));
  // These two calls happen at 10 and 15 seconds. The later one sets `last_seen` to 09:30:15, while
  // `first_seen` stays at 09:30:00.
  reg("phone", "New name", "android", "tablet");
  reg("phone", "New name", "android", "tablet");
  devices = core::parse_json(r.ok("get_devices"));
  ASSERT_EQ(devices->size(), 2u);
  EXPECT_EQ((*devices)[0]["device_name"], "New name");
  EXPECT_EQ((*devices)[0]["os"], "ios");
  EXPECT_EQ((*devices)[0]["device_type"], "mobile");
  EXPECT_EQ((*devices)[0]["first_seen"], "2025-01-31T09:30:00.123+00:00");
  EXPECT_EQ((*devices)[0]["last_seen"], "2025-01-31T09:30:15.123+00:00");
  EXPECT_EQ((*devices)[0]["biometric_enrolled"], true);
  EXPECT_EQ((*devices)[0]["last_synced"], "2025-01-01T00:00:00Z");
  EXPECT_EQ((*devices)[0]["is_current"], true);
  EXPECT_EQ((*devices)[1]["is_current"], false);

  // Two entries of one id: an upsert changes the first only, a remove takes both.
  text = core::parse_ordered_json(r.raw("device-registry.json"));
  // The copy starts as not current, so a mark found on it later could only come from the
  // registration that follows.
  ordered_json twin = (*text)["devices"][0];
  twin["is_current"] = false;
  (*text)["devices"].push_back(twin);
  r.put("device-registry.json", core::dump_pretty(*text));
  reg("phone", "P", "x", "y");
  devices = core::parse_json(r.ok("get_devices"));
  // The new name went to the first entry. The twin at index 2 keeps its old name and must not
  // become current merely because it shares the id.
  EXPECT_EQ((*devices)[2]["is_current"], false);
  EXPECT_EQ((*devices)[2]["device_name"], "New name");
  r.ok("remove_device", {{"deviceId", "phone"}});
  devices = core::parse_json(r.ok("get_devices"));
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0]["device_id"], "laptop");

  // A sealed text is no registry: it reads as empty.
  r.put_sealed("device-registry.json", R"({"devices":[]})");
  // The key is available here and would open the text, yet a plain store does not try to.
  EXPECT_EQ(r.ok("get_devices"), "[]");
}

TEST(InternalCommands, ExtensionPreferencesReplaceTheWholeRecord) {
  Records r;
  const std::string defaults =
      R"({"excluded_domains":[],"domain_preferences":[],"recently_used":[],"generator_defaults":null,"updated_at":null})";
  // Without a file the answer is the full default record, with each key present, so the interface
  // never has to handle a missing one.
  EXPECT_EQ(r.ok("get_extension_prefs"), defaults);
  // One record with the tolerated oddities: repeated domains, free text as a time, an unknown key
  // at two levels, and the largest unsigned 32-bit length. `updated_at` is sent but replaced by
  // the clock's time on saving.
  json prefs = {{"excluded_domains", {"a.com", "a.com"}},
                {"domain_preferences",
                 {{{"domain", "x.com"}, {"preferred_page_path", "p.md"}, {"preferred_label", "L"}},
                  {{"domain", "x.com"},
                   {"preferred_page_path", "q.md"},
                   {"preferred_label", "M"},
                   {"match_mode", "any text"}}}},
                {"recently_used",
                 {{{"page_path", "p.md"},
                   {"label", "L"},
                   {"domain", "x.com"},
                   {"username", "u"},
                   {"timestamp", "whenever"},
                   {"more", 1}}}},
                {"generator_defaults",
                 {{"length", 4294967295},
                  {"uppercase", true},
                  {"lowercase", true},
                  {"digits", false},
                  {"symbols", true},
                  {"exclude_ambiguous", false}}},
                {"updated_at", "sent by the caller"},
                {"unknown", true}};
  r.ok("save_extension_prefs", {{"prefs", prefs}});
  EXPECT_EQ(
      r.ok("get_extension_prefs"),
      R"({"excluded_domains":["a.com","a.com"],"domain_preferences":[{"domain":"x.com","preferred_page_path":"p.md","preferred_label":"L","match_mode":null},{"domain":"x.com","preferred_page_path":"q.md","preferred_label":"M","match_mode":"any text"}],"recently_used":[{"page_path":"p.md","label":"L","domain":"x.com","username":"u","timestamp":"whenever"}],"generator_defaults":{"length":4294967295,"uppercase":true,"lowercase":true,"digits":false,"symbols":true,"exclude_ambiguous":false},"updated_at":"2025-01-31T09:30:00.123+00:00"})");
  EXPECT_TRUE(r.raw("extension-prefs.json").starts_with("enc:v1:"));

  struct Refused {
    const char* what;
    json change;
    std::string text;  // after "invalid args `prefs` for command `save_extension_prefs`: "
  } refused[] = {
      {"no recently_used", json{{"recently_used", nullptr}}, "missing field `recently_used`"},
      {"length -1", json{{"generator_defaults", {{"length", -1}}}}, "invalid value: integer `-1`"},
      {"length 12.5", json{{"generator_defaults", {{"length", 12.5}}}},
       "invalid type: floating point `12.5`"},
      {"length 2^32", json{{"generator_defaults", {{"length", 4294967296}}}},
       "invalid value: integer `4294967296`"},
      {"updated_at a number", json{{"updated_at", 5}}, "invalid type: integer `5`"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    json p = prefs;
    // A merge patch removes a key whose new value is null and merges nested objects. So the first
    // case drops `recently_used` altogether, and the length cases change that one number while the
    // other generator settings stay valid.
    p.merge_patch(c.change);
    EXPECT_TRUE(
        r.error("save_extension_prefs", {{"prefs", p}})
            .starts_with("invalid args `prefs` for command `save_extension_prefs`: " + c.text));
  }
  // `generator_defaults` may be null as a whole, but when present it must be complete.
  json partial = prefs;
  partial["generator_defaults"].erase("symbols");
  EXPECT_EQ(r.error("save_extension_prefs", {{"prefs", partial}}),
            "invalid args `prefs` for command `save_extension_prefs`: missing field `symbols`");

  // A plain file is read as it stands (any key missing makes it the default record) and sealed
  // by the next save; null defaults are written as null.
  r.put(
      "extension-prefs.json",
      R"({"excluded_domains":["z"],"domain_preferences":[],"recently_used":[],"generator_defaults":null})");
  // `updated_at` is absent from this file, and the record still reads.
  EXPECT_TRUE(r.ok("get_extension_prefs").starts_with(R"({"excluded_domains":["z"])"));
  r.put("extension-prefs.json", R"({"excluded_domains":["z"],"domain_preferences":[]})");
  // Without `recently_used` nothing of the file is used: even the valid "z" is missing from the
  // answer.
  EXPECT_EQ(r.ok("get_extension_prefs"), defaults);
  r.ok("save_extension_prefs", {{"prefs", sample("ExtensionPrefs")}});
  EXPECT_TRUE(r.raw("extension-prefs.json").starts_with("enc:v1:"));
  EXPECT_EQ(
      r.ok("get_extension_prefs"),
      R"({"excluded_domains":[],"domain_preferences":[],"recently_used":[],"generator_defaults":null,"updated_at":"2025-01-31T09:30:00.123+00:00"})");
}

TEST(InternalCommands, TemplatesReplaceInPlaceAndDeleteEveryOneOfAnId) {
  Records r;
  // Deleting from a store without a file succeeds and creates it, sealed and empty.
  EXPECT_EQ(r.ok("delete_template", {{"templateId", "none"}}), "null");
  EXPECT_EQ(r.opened("templates.json"), R"({"templates":[]})");
  // The field leaves out `default_value`, which is optional; it comes back as an explicit null.
  auto tmpl = [](std::string id, std::string name) {
    json t = sample("SecretTemplate");
    t["id"] = id, t["name"] = name;
    t["fields"] = {
        {{"key", "user"}, {"label", "User"}, {"field_type", "text"}, {"required", true}}};
    return t;
  };
  r.ok("save_template", {{"template", tmpl("a", "one")}});
  r.ok("save_template", {{"template", tmpl("b", "two")}});
  // The same id again replaces the entry at its place: "three" takes index 0 and "two" stays at
  // index 1, so editing a template does not move it in the list.
  r.ok("save_template", {{"template", tmpl("a", "three")}});
  auto list = core::parse_json(r.ok("get_templates"));
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]["name"], "three");
  EXPECT_EQ((*list)[1]["name"], "two");
  EXPECT_TRUE(
      r.ok("get_templates")
          .starts_with(
              R"([{"id":"a","name":"three","icon":"i","fields":[{"key":"user","label":"User","field_type":"text","default_value":null,"required":true}],"use_count":0,"created_at":"c"})"));

  // Two of one id written elsewhere (plain JSON, an extra key): save replaces the first, delete
  // removes both, and the store comes back sealed without the extra key.
  r.put(
      "templates.json",
      core::dump_compact(ordered_json{
          {"templates", ordered_json::parse(
                            json::array({tmpl("a", "x"), tmpl("a", "y"), tmpl("c", "z")}).dump())},
          {"extra", 1}}));
  r.ok("save_template", {{"template", tmpl("a", "first")}});
  list = core::parse_json(r.ok("get_templates"));
  EXPECT_EQ((*list)[0]["name"], "first");
  // The twin "y" is untouched: saving stops at the first entry with the id.
  EXPECT_EQ((*list)[1]["name"], "y");
  r.ok("delete_template", {{"templateId", "a"}});
  list = core::parse_json(r.ok("get_templates"));
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]["id"], "c");
  EXPECT_TRUE(r.raw("templates.json").starts_with("enc:v1:"));
  // Templates are rewritten from the records that were read, so unknown keys disappear. The append
  // stores differ here: they write their elements back as found.
  EXPECT_EQ(r.opened("templates.json").find("extra"), std::string::npos);

  json big = tmpl("d", "n");
  // The largest unsigned 32-bit value is accepted; one more is refused before the store is
  // touched.
  big["use_count"] = 4294967295;
  r.ok("save_template", {{"template", big}});
  big["use_count"] = 4294967296;
  EXPECT_TRUE(r.error("save_template", {{"template", big}}).starts_with("invalid args `template`"));
}

TEST(InternalCommands, AutomationRulesStoreEveryKindAndToggleTheFirst) {
  Records r;
  // Toggling has no result to give for an unknown id, so it fails and creates no file. Deleting an
  // unknown id, just below, succeeds and writes the empty store.
  EXPECT_EQ(r.error("toggle_automation_rule", {{"ruleId", "x"}}), "Rule not found");
  EXPECT_FALSE(fs::exists(r.path("automation-rules.json")));
  r.ok("delete_automation_rule", {{"ruleId", "x"}});
  EXPECT_EQ(r.raw("automation-rules.json"), "{\n  \"rules\": []\n}");

  auto rule = [](std::string id, json kind) {
    json x = sample("AutomationRule");
    x["id"] = id;
    x["rule_type"] = kind;
    return x;
  };
  // One value per rule kind, with keys out of order, an extra key and the limits 0 and 4294967295.
  // The stored form puts `type` first, has a fixed key order and drops the extra key, as the text
  // comparison shows.
  const json kinds[] = {
      {{"type", "auto_tag_domain"}, {"ignored", 1}},
      {{"target_folder", "creds"}, {"source", "extension"}, {"type", "auto_folder"}},
      {{"type", "auto_archive"}, {"days", 0}},
      {{"type", "password_rotation"},
       {"interval_days", 4294967295},
       {"credential_filter", {"a", "b"}}},
      {{"type", "auto_pin"}, {"min_uses", 5}},
  };
  for (std::size_t i = 0; i < std::size(kinds); ++i)
    r.ok("save_automation_rule", {{"rule", rule("r" + std::to_string(i), kinds[i])}});
  EXPECT_EQ(
      r.ok("get_automation_rules"),
      R"([{"id":"r0","name":"N","enabled":true,"rule_type":{"type":"auto_tag_domain"},"created_at":"c"},)"
      R"({"id":"r1","name":"N","enabled":true,"rule_type":{"type":"auto_folder","source":"extension","target_folder":"creds"},"created_at":"c"},)"
      R"({"id":"r2","name":"N","enabled":true,"rule_type":{"type":"auto_archive","days":0},"created_at":"c"},)"
      R"({"id":"r3","name":"N","enabled":true,"rule_type":{"type":"password_rotation","interval_days":4294967295,"credential_filter":["a","b"]},"created_at":"c"},)"
      R"({"id":"r4","name":"N","enabled":true,"rule_type":{"type":"auto_pin","min_uses":5},"created_at":"c"}])");
  EXPECT_TRUE(r.raw("automation-rules.json")
                  .starts_with("{\n  \"rules\": [\n    {\n      \"id\": \"r0\","));

  // The answer is the new state: the rule was saved enabled, so the first toggle gives false and
  // the second true.
  EXPECT_EQ(r.ok("toggle_automation_rule", {{"ruleId", "r2"}}), "false");
  EXPECT_EQ(r.ok("toggle_automation_rule", {{"ruleId", "r2"}}), "true");
  // Saving r1 again replaces it at index 1. An empty name is a valid name and must not count as
  // missing.
  json renamed = rule("r1", kinds[1]);
  renamed["name"] = "";
  r.ok("save_automation_rule", {{"rule", renamed}});
  auto list = core::parse_json(r.ok("get_automation_rules"));
  ASSERT_EQ(list->size(), 5u);
  EXPECT_EQ((*list)[1]["name"], "");
  // An empty id works like any other. Deleting it removes that one rule and must not act as a
  // match for the rest, so five remain.
  r.ok("save_automation_rule", {{"rule", rule("", kinds[0])}});
  r.ok("delete_automation_rule", {{"ruleId", ""}});
  EXPECT_EQ(core::parse_json(r.ok("get_automation_rules"))->size(), 5u);

  // The messages are compared in full, since the caller sees them as they are. 30.0 is refused
  // although it is a whole number: the type counts, not the value.
  struct Refused {
    json kind;
    std::string text;
  } refused[] = {
      {{{"type", "auto_archive"}, {"days", 30.0}},
       "invalid type: floating point `30.0`, expected u32"},
      {{{"type", "auto_archive"}, {"days", -1}}, "invalid value: integer `-1`, expected u32"},
      {{{"type", "auto_archive"}, {"days", 4294967296}},
       "invalid value: integer `4294967296`, expected u32"},
      {{{"type", "password_rotation"}, {"interval_days", 1}}, "missing field `credential_filter`"},
      {{{"type", "password_rotation"}, {"interval_days", 1}, {"credential_filter", nullptr}},
       "invalid type: null, expected a sequence"},
      {{{"type", "auto_move"}},
       "unknown variant `auto_move`, expected one of `auto_tag_domain`, `auto_folder`, "
       "`auto_archive`, `password_rotation`, `auto_pin`"},
      {{{"days", 1}}, "missing field `type`"},
      {"auto_pin", "invalid type: string \"auto_pin\", expected internally tagged enum RuleType"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.kind.dump());
    EXPECT_EQ(r.error("save_automation_rule", {{"rule", rule("z", c.kind)}}),
              "invalid args `rule` for command `save_automation_rule`: " + c.text);
  }
  r.put_sealed("automation-rules.json", R"({"rules":[]})");
  // A sealed text does not read as a rules file, even under the right key, so the answer is empty.
  EXPECT_EQ(r.ok("get_automation_rules"), "[]");
}

TEST(InternalCommands, VaultStatsStoreSnapshotsAsSent) {
  Records r;
  json snap = sample("StatsSnapshot");
  // The counts by folder and tag are stored as the caller sent them; nothing here compares them
  // with the vault's pages.
  snap["folder_counts"] = {{{"folder", "Work"}, {"count", 3}}};
  snap["tag_counts"] = {{{"tag", "a"}, {"count", 1}}};
  r.ok("save_vault_stats_snapshot", {{"snapshot", snap}});
  // 3.0 must keep its decimal point and 0.1 must not grow extra digits. Without a strength, as in
  // the first save, the value is stored as null.
  for (double strength : {72.5, 3.0, 0.1}) {
    snap["avg_password_strength"] = strength;
    r.ok("save_vault_stats_snapshot", {{"snapshot", snap}});
  }
  EXPECT_EQ(
      r.ok("get_vault_stats"),
      R"([{"timestamp":"t","total_pages":1,"total_secrets":2,"total_folders":3,"folder_counts":[{"folder":"Work","count":3}],"tag_counts":[{"tag":"a","count":1}],"avg_password_strength":null},)"
      R"({"timestamp":"t","total_pages":1,"total_secrets":2,"total_folders":3,"folder_counts":[{"folder":"Work","count":3}],"tag_counts":[{"tag":"a","count":1}],"avg_password_strength":72.5},)"
      R"({"timestamp":"t","total_pages":1,"total_secrets":2,"total_folders":3,"folder_counts":[{"folder":"Work","count":3}],"tag_counts":[{"tag":"a","count":1}],"avg_password_strength":3.0},)"
      R"({"timestamp":"t","total_pages":1,"total_secrets":2,"total_folders":3,"folder_counts":[{"folder":"Work","count":3}],"tag_counts":[{"tag":"a","count":1}],"avg_password_strength":0.1}])");
  for (json bad : {json(-1), json(4294967296)}) {
    snap["total_pages"] = bad;
    EXPECT_TRUE(r.error("save_vault_stats_snapshot", {{"snapshot", snap}})
                    .starts_with("invalid args `snapshot`"));
  }
  // 400 stored elsewhere: one append leaves the newest 365 of the 401.
  ordered_json many = ordered_json::array();
  // The elements are numbered 0 to 399. With the append there are 401; cutting to 365 drops the
  // first 36, 0 to 35, so "36" leads.
  for (int i = 0; i < 400; ++i) {
    json s = sample("StatsSnapshot");
    s["timestamp"] = std::to_string(i);
    many.push_back(ordered_json::parse(s.dump()));
  }
  r.put("vault-stats.json", core::dump_pretty(ordered_json{{"snapshots", many}}));
  r.ok("save_vault_stats_snapshot", {{"snapshot", sample("StatsSnapshot")}});
  auto all = core::parse_json(r.ok("get_vault_stats"));
  ASSERT_EQ(all->size(), 365u);
  EXPECT_EQ((*all)[0]["timestamp"], "36");
  r.put_sealed("vault-stats.json", R"({"snapshots":[]})");
  EXPECT_EQ(r.ok("get_vault_stats"), "[]");
}

TEST(InternalCommands, ShareLogMarksEveryEntryOfAShare) {
  Records r;
  // Marking an unknown share succeeds and writes the file, here as an empty list.
  EXPECT_EQ(r.ok("mark_share_accessed", {{"shareId", "s1"}}), "null");
  EXPECT_EQ(r.opened("share-log.json"), "[]");
  auto entry = [](json id) {
    json e = sample("ShareLogEntry");
    e["share_id"] = id;
    return e;
  };
  r.ok("log_share", {{"entry", entry("s1")}});
  r.ok("log_share", {{"entry", entry("s1")}});
  // Differs from s1 by case alone and must stay unmarked: ids are compared exactly.
  r.ok("log_share", {{"entry", entry("S1")}});
  r.ok("log_share", {{"entry", sample("ShareLogEntry")}});  // no id: never marked
  // One share may have been logged more than once, so a mark goes to both s1 entries. Revoking
  // first and marking as accessed afterwards shows that neither flag clears the other.
  r.ok("mark_share_revoked", {{"shareId", "s1"}});
  r.ok("mark_share_accessed", {{"shareId", "s1"}});
  const std::string before = r.raw("share-log.json");
  r.ok("mark_share_accessed", {{"shareId", "unknown"}});
  EXPECT_NE(r.raw("share-log.json"), before);  // rewritten under a fresh nonce
  auto log = core::parse_json(r.ok("get_share_log"));
  ASSERT_EQ(log->size(), 4u);
  for (int i : {0, 1}) {
    EXPECT_EQ((*log)[i]["revoked"], true);
    EXPECT_EQ((*log)[i]["accessed"], true);
  }
  for (int i : {2, 3}) {
    EXPECT_EQ((*log)[i]["revoked"], false);
    EXPECT_EQ((*log)[i]["accessed"], false);
  }
  // An extra key stays through an append but not in the answer.
  ordered_json stored = *core::parse_ordered_json(r.opened("share-log.json"));
  // Planted through the file, since a key sent with a command would be dropped before it was
  // stored.
  stored[0]["note"] = "kept";
  r.put_sealed("share-log.json", core::dump_compact(stored));
  r.ok("log_share", {{"entry", entry("s2")}});
  EXPECT_NE(r.opened("share-log.json").find("\"note\":\"kept\""), std::string::npos);
  EXPECT_EQ(r.ok("get_share_log").find("note"), std::string::npos);
}

// The files as other programs read them: every plain store is what Python's json.dumps(indent=2,
// ensure_ascii=False) writes for it, and every sealed store opens with Python's AES-GCM under
// the master key to the compact JSON that Python writes for it.
TEST(InternalCommands, StoreFilesReadWithPython) {
  SORVEL_REQUIRE_PEER(testing::python_has("cryptography"), "python3-cryptography");
  Records r;
  json alert = sample("SecurityAlert");
  // Covers the characters on which JSON writers differ: an umlaut, a dash, quotes, the line
  // separator U+2028 and an emoji beyond the basic plane. With ensure_ascii=False Python escapes
  // just the quotes among these, and the stores must do the same.
  alert["title"] = "Zürich — \"quoted\" \u2028 😀";
  r.ok("add_security_alert", {{"alert", alert}});
  r.ok("save_health_snapshot", {{"snapshot", sample("PasswordHealthSnapshot")}});
  r.ok("log_credential_usage", {{"entry", sample("UsageEntry")}});
  r.ok("register_device",
       {{"deviceId", "d"}, {"deviceName", "Büro\tPC"}, {"os", "linux"}, {"deviceType", "desktop"}});
  r.ok("save_extension_prefs", {{"prefs", sample("ExtensionPrefs")}});
  r.ok("save_template", {{"template", sample("SecretTemplate")}});
  r.ok("log_import", {{"record", sample("ImportRecord")}});
  r.ok("save_automation_rule", {{"rule", sample("AutomationRule")}});
  json snap = sample("StatsSnapshot");
  // A fractional number, so that the plain files also compare how floating-point values are
  // written.
  snap["avg_password_strength"] = 72.5;
  r.ok("save_vault_stats_snapshot", {{"snapshot", snap}});
  r.ok("log_share", {{"entry", sample("ShareLogEntry")}});

  // Shows the sealed layout: after the seven characters of the prefix comes base64, whose first 12
  // bytes are the nonce and the rest the ciphertext with its tag, without associated data. Python
  // keeps the key order it reads, so the comparisons also cover the order of keys.
  const std::string script = R"PY(
import base64, json, os, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
d, key = sys.argv[1], bytes.fromhex(sys.argv[2])
for name in sorted(os.listdir(d)):
    text = open(os.path.join(d, name), encoding='utf-8').read()
    if text.startswith('enc:v1:'):
        raw = base64.b64decode(text[7:], validate=True)
        value = json.loads(AESGCM(key).decrypt(raw[:12], raw[12:], None).decode('utf-8'))
        print(name, 'sealed', json.dumps(value, separators=(',', ':'), ensure_ascii=False))
    else:
        same = json.dumps(json.loads(text), indent=2, ensure_ascii=False) == text
        print(name, 'plain', 'same' if same else 'differs')
)PY";
  // Placed in the vault's root, outside the folder the script lists, so it does not show up among
  // the stores.
  const fs::path py = r.dir.root() / "check.py";
  // The temporary stream closes at the end of this statement, so the script is fully on disk
  // before Python starts.
  std::ofstream(py) << script;
  const std::string out =
      testing::stdout_of(std::string(testing::kPython) + " '" + py.string() + "' '" +
                         r.path("").string() + "' " + core::hex_encode(kInternalCommandsKey));
  std::istringstream lines(out);
  std::map<std::string, std::string> seen;
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first two spaces alone: name, kind, and the rest. The JSON after them contains
    // spaces of its own and must stay whole.
    auto a = line.find(' '), b = line.find(' ', a + 1);
    seen[line.substr(0, a)] = line.substr(a + 1, b - a - 1) + " " + line.substr(b + 1);
  }
  // Six sealed and four plain stores. A higher number would mean a stray file in the folder, such
  // as a temporary or set-aside one; the whole output is printed to show which.
  ASSERT_EQ(seen.size(), 10u) << out;
  for (auto f :
       {"device-registry.json", "import-history.json", "automation-rules.json", "vault-stats.json"})
    EXPECT_EQ(seen[f], "plain same") << f;
  // `opened` returns the text just as it was sealed, while Python parsed it and wrote it again in
  // compact form. Equality means both sides agree on spacing, escapes, numbers and key order.
  for (auto f : {"security-alerts.json", "password-health.json", "usage-journal.json",
                 "extension-prefs.json", "templates.json", "share-log.json"})
    EXPECT_EQ(seen[f], "sealed " + r.opened(f)) << f;
}

}  // namespace
}  // namespace sorvel::commands
