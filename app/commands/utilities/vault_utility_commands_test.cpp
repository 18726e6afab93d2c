/*
 * Drives the utility commands the way the interface does: a JSON payload goes in by name through a
 * command table, and the JSON answer is compared with the pages, index and settings left behind.
 * Most tests build on one struct that joins a temporary vault directory, a clock set by hand, the
 * vault and search states and the registry through which commands reach them. Pages have to be on
 * disk before a command runs, and a test that searches must also fill the index itself, because
 * writing a page file does not touch it.
 */
#include <gtest/gtest.h>

#include "app/commands/search_commands.h"
#include "app/commands/internal_commands.h"
#include "app/commands/page_commands.h"
#include "app/commands/test_call.h"
#include "app/commands/utilities/utilities.h"
#include "app/pages/listing.h"
#include "app/pages/secret.h"
#include "app/pages/test_vault.h"
#include "app/search/indexing.h"
#include "app/search/search_state.h"
#include "app/vault/help_pages.h"
#include "app/vault/vault_state.h"
#include "core/sync/git_test_util.h"
#include "core/util/json.h"
#include "core/vault/settings_file.h"
#include "tests/peer_util.h"

namespace sorvel::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using sorvel::testing::call_command;
using sorvel::testing::page_text;

// One key serves two ends: the vault state stores it, and page() seals with it. If the two
// differed, the commands could not open the blocks the tests write.
const std::vector<std::uint8_t> kKey(32, 8);

// An open, unlocked vault with its settings and its search index, its states managed.
struct OpenVault {
  // Declared first and therefore destroyed last, so the runtime, the table and the states are gone
  // before the directory they work on.
  sorvel::testing::TempVault dir;
  // Must stand before the vault state, which takes it in its own initialiser; members are
  // initialised in the order of declaration. Time moves only when a test sets it.
  std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>();
  std::shared_ptr<VaultState> vault = std::make_shared<VaultState>(clock);
  std::shared_ptr<SearchState> search = std::make_shared<SearchState>();
  std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
  CommandTable table;
  AsyncRuntime rt{2};
  // The settings exist before the vault state is pointed at the root, and the key follows the
  // root. The checks are EXPECT because gtest's ASSERT macros cannot be used in a constructor; a
  // failed step is recorded and the test goes on.
  OpenVault() {
    fs::create_directories(dir.root() / ".zuzovidodod");
    EXPECT_TRUE(core::write_config(dir.root(), core::VaultConfig::default_config()));
    EXPECT_TRUE(vault->set_root(dir.root()));
    EXPECT_TRUE(vault->store_master_key(core::SecretBytes(kKey)));
    EXPECT_TRUE(open_search_index(dir.root(), *search));
    states->manage(vault, "sorvel_lib::commands::crypto::VaultState");
    states->manage(search, "sorvel_lib::commands::search::SearchState");
    EXPECT_TRUE(register_utility_commands(table));
  }
  IpcAnswer call(const std::string& name, json payload = json::object()) {
    return call_command(table, rt, name, std::move(payload), states);
  }
  void page(const std::string& rel, const std::string& id, const std::string& title, const std::string& body,
            const std::string& extra = "") {
    // Blocks are sealed before the write, so the file never holds a password in clear. The extra
    // text adds header lines such as a tag list or a folder, and each has to bring its own line
    // break.
    dir.write(rel, page_text(id, title, *seal_secret_blocks(body, kKey), extra));
  }
  std::set<std::string> found(std::string_view query) {
    // A set makes the comparison independent of the order of the hits and of a page found twice.
    std::set<std::string> out;
    auto hits = search_pages(*search, query, SearchScope::all(), true, 50);
    // A failed search is recorded here and then yields an empty set, so a test that expects no
    // hits cannot pass because the search itself broke.
    EXPECT_TRUE(hits);
    if (hits)
      for (const auto& h : *hits) out.insert(h.path);
    return out;
  }
};

// Goes through two stages with the same states: first neither root nor key is set and every listed
// command refuses, then a root without a key separates the commands that need to read secrets from
// the rest.
TEST(UtilityCommands, ClosedOrLockedVaultIsNotOpen) {
  CommandTable table;
  ASSERT_TRUE(register_utility_commands(table));
  AsyncRuntime rt{1};
  auto states = std::make_shared<StateRegistry>();
  auto vault = std::make_shared<VaultState>();
  auto search = std::make_shared<SearchState>();
  states->manage(vault, "sorvel_lib::commands::crypto::VaultState");
  states->manage(search, "sorvel_lib::commands::search::SearchState");
  // Each payload is well formed, so the answer shows the check for an open vault and not a
  // complaint about arguments, which has a different text (see the "invalid args" answers further
  // down).
  const std::pair<std::string, json> calls[] = {
      {"utility_list_tags_usage", json::object()},
      {"utility_bulk_tag_operation", {{"op", {{"type", "delete"}, {"tag", "x"}}}}},
      {"utility_breach_check", json::object()},
      {"utility_password_health", json::object()},
      {"utility_vault_stats", json::object()},
      {"utility_rotation_due", json::object()},
      {"utility_find_duplicates", json::object()},
      {"utility_consolidate_preview", {{"sourceFolders", json::array()}}},
      {"utility_consolidate_execute",
       {{"plan", {{"groups", json::array()}, {"total_secrets", 0}, {"total_pages_scanned", 0}}},
        {"targetFolder", ""}, {"sourceFolders", json::array()}, {"testMode", nullptr}}},
      {"utility_reset_help_pages", json::object()},
  };
  for (const auto& [name, payload] : calls) {
    IpcAnswer a = call_command(table, rt, name, payload, states);
    EXPECT_FALSE(a.ok) << name;
    // Answers are JSON text, so an error message is compared with its quotes included.
    EXPECT_EQ(a.json, "\"vault not open\"") << name;
  }
  // With a root but no key (locked): the commands that read secrets refuse, the others work.
  sorvel::testing::TempVault dir;
  ASSERT_TRUE(vault->set_root(dir.root()));
  for (const char* name : {"utility_password_health", "utility_rotation_due", "utility_find_duplicates", "utility_breach_check"})
    EXPECT_EQ(call_command(table, rt, name, json::object(), states).json, "\"vault not open\"") << name;
  IpcAnswer stats = call_command(table, rt, "utility_vault_stats", json::object(), states);
  EXPECT_TRUE(stats.ok) << stats.json;
  EXPECT_TRUE(call_command(table, rt, "utility_list_tags_usage", json::object(), states).ok);
}

TEST(UtilityCommands, ReportsOverTheVault) {
  OpenVault o;
  // Both pages share user and password, but the labels differ and only the first has a url. That
  // gives one pair for the reuse count, the duplicate search and the consolidation plan at once.
  o.page("a.md", "a", "Alpha", ":::secret[Bank]\nusername: ann\npassword: Same-Value-1\nurl: https://bank.test/x\n:::\n",
         "tags:\n- money\n");
  o.page("b.md", "b", "Beta", ":::secret[bank account]\nusername: ann\npassword: Same-Value-1\n:::\n");
  IpcAnswer health = o.call("utility_password_health");
  ASSERT_TRUE(health.ok) << health.json;
  // The count is of credentials that share a password, not of passwords that are shared: one
  // password on two pages gives 2.
  EXPECT_EQ(json::parse(health.json)["summary"]["reused_count"], 2);
  IpcAnswer stats = o.call("utility_vault_stats");
  ASSERT_TRUE(stats.ok);
  EXPECT_EQ(json::parse(stats.json)["total_secrets"], 2);
  IpcAnswer dups = o.call("utility_find_duplicates");
  ASSERT_TRUE(dups.ok);
  // The two credentials fall into a single group even though one label is "Bank" and the other
  // "bank account".
  EXPECT_EQ(json::parse(dups.json)["groups"].size(), 1u);
  IpcAnswer usage = o.call("utility_list_tags_usage");
  EXPECT_EQ(usage.json, R"([{"tag":"money","count":1,"pages":["a.md"]}])");
  IpcAnswer plan = o.call("utility_consolidate_preview", {{"sourceFolders", json::array()}});
  ASSERT_TRUE(plan.ok);
  EXPECT_TRUE(plan.json.starts_with(R"({"groups":[{"domain":"bank.test",)")) << plan.json;

  // Rotation: every credential is older than a limit of one day once the clock moves on.
  core::VaultConfig c = core::read_config(o.dir.root());
  c.rotation_reminder_days = 1;
  ASSERT_TRUE(core::write_config(o.dir.root(), c));
  o.clock->set(core::UtcTime{1900000000, 0});
  IpcAnswer due = o.call("utility_rotation_due");
  ASSERT_TRUE(due.ok) << due.json;
  // The compared prefix stops inside the first entry, which leaves the order of the two due pages
  // open; the next check counts them.
  EXPECT_TRUE(due.json.starts_with(R"({"max_age_days":1,"due":[{"page_path":")")) << due.json;
  EXPECT_EQ(json::parse(due.json)["due"].size(), 2u);
  // A limit of zero switches the reminder off: the clock has not moved back and both credentials
  // are as old as before, yet the list is empty.
  c.rotation_reminder_days = 0;
  ASSERT_TRUE(core::write_config(o.dir.root(), c));
  EXPECT_EQ(o.call("utility_rotation_due").json, R"({"max_age_days":0,"due":[]})");
}

// Rewritten tags reach the search index at once instead of at the next rebuild.
TEST(UtilityCommands, BulkTagChangesReachTheIndex) {
  OpenVault o;
  o.dir.write("a.md", page_text("a", "Alpha", "body", "tags:\n- oldtag\n"));
  // The page was written straight to disk, so the index learns of it only here. Without this step
  // the later check that the old tag is gone would pass for the wrong reason.
  batch_index_pages(load_all_pages(o.dir.root()), *o.search);
  ASSERT_EQ(o.found("oldtag"), std::set<std::string>{"a.md"});
  IpcAnswer a = o.call("utility_bulk_tag_operation", {{"op", {{"type", "rename"}, {"from", "oldtag"}, {"to", "newtag"}}}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, R"({"affected_pages":1})");
  EXPECT_EQ(o.found("newtag"), std::set<std::string>{"a.md"});
  EXPECT_TRUE(o.found("oldtag").empty());
  // The operation has none of the fields a rename or delete carries, and still the answer names
  // the unknown type: the type is judged before the fields. Wrapping the text in json and dumping
  // it adds the quotes and escapes of a real answer.
  EXPECT_EQ(o.call("utility_bulk_tag_operation", {{"op", {{"type", "move"}}}}).json,
            json("invalid args `op` for command `utility_bulk_tag_operation`: unknown variant `move`, expected one "
                 "of `rename`, `delete`, `merge`")
                .dump());
}

// Consolidation through the command: progress events, the written page found by search and the
// deleted ones no longer.
TEST(UtilityCommands, ConsolidationEventsAndIndex) {
  OpenVault o;
  // The url has no scheme here, and the plan still takes shop.test as its domain, as the first
  // progress event shows.
  o.page("old/a.md", "a", "Shop login", ":::secret[k]\nurl: shop.test\npassword: p\n:::\n", "folder: old\n");
  batch_index_pages(load_all_pages(o.dir.root()), *o.search);
  ASSERT_EQ(o.found("Shop"), std::set<std::string>{"old/a.md"});
  std::vector<std::pair<std::string, json>> events;
  std::mutex m;
  // The sink keeps references to the two locals above and may be called from a thread of the
  // runtime, hence the lock.
  o.vault->set_event_sink([&](std::string_view e, const json& payload) {
    std::lock_guard lock(m);
    events.emplace_back(e, payload);
  });
  IpcAnswer plan = o.call("utility_consolidate_preview", {{"sourceFolders", json::array({"old"})}});
  ASSERT_TRUE(plan.ok);
  // The answer of the preview is passed back unchanged as the plan, so this also checks that the
  // output of one command is valid input for the other.
  IpcAnswer run = o.call("utility_consolidate_execute", {{"plan", json::parse(plan.json)},
                                                         {"targetFolder", ""},
                                                         {"sourceFolders", json::array({"old"})},
                                                         {"testMode", nullptr},
                                                         {"testLimit", nullptr}});
  // Cleared before any check that can leave the test early: the event list and the mutex are
  // declared after the vault and die before it, and the sink would be left with dangling
  // references.
  o.vault->set_event_sink(nullptr);
  ASSERT_TRUE(run.ok) << run.json;
  // The source page is not counted as a deleted page; it went with its folder, which is listed
  // instead.
  EXPECT_EQ(run.json, R"({"pages_created":1,"pages_merged":0,"secrets_moved":1,"source_pages_deleted":0,)"
                      R"("source_folders_deleted":["old"],"folders_created":["credentials"]})");
  // One event for the single domain and a closing one, so a plan with one group gives two.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "consolidate-progress");
  // The event is sent before its domain is handled, so current is already 1 while both counters
  // are 0. The keys appear in alphabetical order because nlohmann::json sorts them when it dumps
  // an object.
  EXPECT_EQ(events[0].second.dump(), R"({"current":1,"current_domain":"shop.test","pages_created":0,"secrets_moved":0,"total":1})");
  EXPECT_EQ(events[1].second["current_domain"], "Done");
  const auto hits = o.found("shop.test");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_TRUE(hits.begin()->starts_with("credentials/"));
  EXPECT_FALSE(o.found("login").count("old/a.md"));  // the deleted source page left the index
  EXPECT_EQ(o.found("login").size(), 1u);             // its title lives on in the consolidated page
  EXPECT_EQ(o.call("utility_consolidate_execute", {{"plan", "x"}, {"targetFolder", ""}, {"sourceFolders", json::array()}})
                .json,
            json("invalid args `plan` for command `utility_consolidate_execute`: invalid type: string \"x\", "
                 "expected struct ConsolidatePlan")
                .dump());
}

// A block of the generator's history as the window records it (ui/src/generator/history.ts).
std::string history_record(const std::string& label, const std::string& value, const std::string& used,
                           const std::string& generated) {
  // The block has a password but neither a username nor a url line. It is the shape that the
  // reports must not take for a login.
  return ":::secret[" + label + "]\npassword: " + value + "\nsite: \u2014\nsource: desktop app\nused: " + used +
         "\ngenerated: " + generated + "\nurl_match: never\n:::\n";
}

// The vault of the window that showed the fault: six logins of different sites, users and
// passwords, and five generated passwords in the month's history page, one of them taken up
// by a login. Nothing is a duplicate, every login's password counts once and nothing is reused.
TEST(UtilityCommands, TheGeneratorsHistoryIsNoCredentialAndSitesMatchByHost) {
  OpenVault o;
  // The table holds just the utility commands so far; the scan and the alerts called below need
  // this registration as well.
  EXPECT_TRUE(register_internal_commands(o.table));
  struct Login {
    std::string title, user, url, password;
  };
  // All six passwords differ, as do users and hosts. The one of "Website Login" is also the first
  // entry of the generated list below, which makes the overlap the test is about.
  const std::vector<Login> logins = {
      {"Forum", "alice_f", "https://forum.example.com/login", "Forum-Pw-2024x"},
      {"Mail Account", "alice@example.com", "https://mail.example.com/", "Mail!Pass-9917"},
      {"Website Login", "alice@example.org", "https://www.example.org/signin", "Gk7#pQ2$vL9@wX4!zR8m"},
      {"Shop", "bob", "https://shop.example.net/account", "Shop-Cart-5531"},
      {"VPN", "carol", "https://vpn.example.io/", "Vpn_Tunnel_8842"},
      {"Bank", "dave", "https://online.bank.example/login", "Bank$Vault$0077"},
  };
  for (std::size_t i = 0; i < logins.size(); ++i) {
    const Login& l = logins[i];
    o.page("logins/" + std::to_string(i) + ".md", "l" + std::to_string(i), l.title,
           ":::secret[" + l.title + "]\nusername: " + l.user + "\npassword: " + l.password + "\nurl: " + l.url + "\n:::\n",
           "folder: logins\n");
  }
  std::string history = "# Generated passwords \u2014 December 2026\n\nPasswords generated by Sorvel this month.\n";
  const char* generated[] = {"Gk7#pQ2$vL9@wX4!zR8m", "Tq3!nB8&hJ5^cW1*yP6s", "Zx9@mK4#fD7!gH2&jL5q",
                             "Rb6^wN1*tY8$uI3!oE4a", "Hs2&vC7@kM9#lQ4!pW1z"};
  // The index supplies the last digit of minute and second, so entry 2 reads 10:02:12 in its label
  // and in its timestamp. This works for one-digit indexes, up to ten entries. Entry 0 is the one
  // marked as used.
  for (int i = 0; i < 5; ++i) {
    history += "\n" + history_record("no site \u2014 19 Dec 10:0" + std::to_string(i) + ":1" + std::to_string(i),
                                     generated[i], i == 0 ? "yes" : "no",
                                     "2026-12-19T10:0" + std::to_string(i) + ":1" + std::to_string(i) + ".000Z");
  }
  o.page("Generated password history/generated-passwords.md", "h", "Generated passwords \u2014 December 2026", history,
         "folder: Generated password history\n");

  IpcAnswer dups = o.call("utility_find_duplicates");
  ASSERT_TRUE(dups.ok) << dups.json;
  EXPECT_EQ(dups.json, R"({"groups":[]})");
  IpcAnswer health = o.call("utility_password_health");
  ASSERT_TRUE(health.ok) << health.json;
  const json summary = json::parse(health.json)["summary"];
  // Six logins and five generated passwords are stored; a total of 11 would mean the history was
  // counted too.
  EXPECT_EQ(summary["total"], logins.size());
  // If the history entry counted as a credential, it and "Website Login" would share a password
  // and this would be 2.
  EXPECT_EQ(summary["reused_count"], 0);
  IpcAnswer scan = o.call("run_security_scan");
  ASSERT_TRUE(scan.ok) << scan.json;
  IpcAnswer alerts = o.call("get_security_alerts");
  ASSERT_TRUE(alerts.ok) << alerts.json;
  for (const json& alert : json::parse(alerts.json)) {
    EXPECT_NE(alert["alert_type"], "reused_password") << alert.dump();
    // Other kinds of alert are allowed, but each has to point at a login page and none at the
    // history.
    EXPECT_TRUE(alert["page_path"].get<std::string>().starts_with("logins/")) << alert.dump();
  }
}

// Sources in every order: one ends inside a code fence, one inside a block it never closes.
// Whatever comes after either, no value reaches a page file or the history in clear and every
// moved value opens again when the page is read.
TEST(UtilityCommands, ConsolidationInEveryOrderSealsEverySource) {
  struct Source {
    std::string file, body, value;
  };
  // All four belong to shop.test and so end up in one page. Two leave a fence open, with backticks
  // and with tildes, and one lacks the closing colons; joined carelessly, any of them could
  // swallow the block that follows and keep it from being sealed.
  const std::vector<Source> sources = {
      {"fenced.md", ":::secret[A]\nurl: shop.test\npassword: Value-A-1111\n:::\nA script:\n```sh\nexport X=1\n",
       "Value-A-1111"},
      {"plain.md", ":::secret[B]\nurl: shop.test\npassword: Value-B-2222\n:::\n", "Value-B-2222"},
      {"tilde.md", ":::secret[C]\nurl: https://shop.test/login\npassword: Value-C-3333\n:::\n~~~~\nnotes\n",
       "Value-C-3333"},
      {"open.md", ":::secret[D]\nurl: shop.test\npassword: Value-D-4444\n", "Value-D-4444"},
  };
  // Has to start sorted: next_permutation returns false once it wraps round to the sorted order,
  // so the loop covers all 24 orders exactly once.
  std::vector<std::size_t> order = {0, 1, 2, 3};
  do {
    std::string name;
    for (std::size_t i : order) name += sources[i].file + " ";
    // Adds the current order to each failure message; without it a failure would not tell which of
    // the rounds it came from.
    SCOPED_TRACE(name);
    // A new vault for each round, since the run before has deleted its sources and left a
    // consolidated page and a git history.
    OpenVault o;
    o.dir.write(".gitignore", ".zuzovidodod/\n");
    ASSERT_EQ(sorvel::testing::git_cli(o.dir.root(), "init -q").status, 0);
    // The plan is written by hand instead of taken from the preview, so that the entries stand in
    // exactly the order under test.
    json entries = json::array();
    for (std::size_t i : order) {
      const Source& src = sources[i];
      o.page("old/" + src.file, src.file, src.file, src.body, "folder: old\n");
      entries.push_back({{"page_title", src.file}, {"page_path", "old/" + src.file}, {"label", "x"},
                         {"domain", "shop.test"}, {"updated_at", "2026-12-19T10:00:00+00:00"}});
    }
    const json plan = {{"groups", json::array({{{"domain", "shop.test"}, {"entries", entries}}})},
                       {"total_secrets", 4}, {"total_pages_scanned", 4}};
    IpcAnswer run = o.call("utility_consolidate_execute", {{"plan", plan}, {"targetFolder", ""},
                                                           {"sourceFolders", json::array({"old"})},
                                                           {"testMode", false}, {"testLimit", nullptr}});
    ASSERT_TRUE(run.ok) << run.json;
    ASSERT_EQ(sorvel::testing::git_cli(o.dir.root(), "add -A").status, 0);
    // The identity is given on the command line, so the commit does not depend on the git settings
    // of the machine.
    ASSERT_EQ(sorvel::testing::git_cli(o.dir.root(), "-c user.name=t -c user.email=t@t.test commit -qm c").status, 0);
    // Git stores its objects compressed, so a search through the raw files would find nothing.
    // This prints the content of every object in the repository, earlier states of a page
    // included.
    std::string at_rest = sorvel::testing::stdout_of("cd '" + o.dir.root().string() +
                                                     "' && git cat-file --batch-all-objects --batch");
    std::string consolidated;
    // The current page files are added as they are stored, still sealed. The consolidated page is
    // recognised by its title, which is the domain.
    for (const Page& p : load_all_pages(o.dir.root())) {
      at_rest += read_page_file(o.dir.root(), p.path)->content;
      if (p.meta.title == "shop.test") consolidated = p.path;
    }
    ASSERT_FALSE(consolidated.empty());
    // Unlike the raw read above, this goes through the vault and its key, so the sealed values
    // show in clear.
    auto shown = read_page(*o.vault, consolidated);
    ASSERT_TRUE(shown) << shown.error().message();
    for (const Source& src : sources) {
      // Both halves are needed: the first alone would pass if a value had been lost, the second
      // alone if it had never been sealed.
      EXPECT_EQ(at_rest.find(src.value), std::string::npos) << src.value;
      EXPECT_NE(shown->content.find("password: " + src.value), std::string::npos) << src.value << "\n" << shown->content;
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(UtilityCommands, HelpPagesReset) {
  OpenVault o;
  install_help_pages(o.dir.root());
  // Takes a fresh snapshot from disk at each call, by title, so the states before and after a
  // reset can be compared.
  const auto help = [&] {
    std::map<std::string, std::string> out;
    for (const Page& p : load_all_pages(o.dir.root()))
      if (p.meta.folder == "help") out[p.meta.title] = p.content;
    return out;
  };
  const auto shipped = help();
  ASSERT_EQ(shipped.size(), 15u);
  const std::string first = std::string(builtin_help_pages()[0].title);
  // Only the title is known, not the file name, so each file in the folder is read until the title
  // fits.
  for (const auto& entry : fs::directory_iterator(o.dir.root() / "help")) {
    auto page = read_page_file(o.dir.root(), "help/" + entry.path().filename().string());
    if (page && page->meta.title == first) {
      ASSERT_TRUE(testing::edit_page(o.dir.root(), page->path,
                                     [](PageDraft& d) { d.set_plain_body("edited by the user"); }));
    }
  }
  // Makes sure the edit really changed the page; otherwise the reset would have nothing to undo
  // and the checks below would prove nothing.
  ASSERT_NE(help().at(first), shipped.at(first));
  IpcAnswer a = o.call("utility_reset_help_pages");
  EXPECT_EQ(a.json, "\"Reset 15 help pages to version 4.2.1\"");
  EXPECT_EQ(help().at(first), shipped.at(first));
  EXPECT_EQ(core::read_config(o.dir.root()).help_pages_version, "4.2.1");

  // Settings that cannot be written: the answer says so, and no page was reset.
  ASSERT_TRUE(testing::edit_page(
      o.dir.root(),
      [&] {
        for (const Page& p : load_all_pages(o.dir.root()))
          if (p.meta.title == first) return p.path;
        return std::string();
      }(),
      [](PageDraft& d) { d.set_plain_body("edited again"); }));
  // Creates a directory with content under the temporary name of the settings file. No file can be
  // written at that path, so saving the settings fails.
  fs::create_directories(o.dir.root() / ".zuzovidodod/config.json.tmp/blocker");
  IpcAnswer refused = o.call("utility_reset_help_pages");
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(json::parse(refused.json).get<std::string>().starts_with("I/O error: ")) << refused.json;
  // The edit survives the refused reset, which holds only if the settings are saved before the
  // first page is rewritten.
  EXPECT_EQ(help().at(first), "edited again");
}

}  // namespace
}  // namespace sorvel::commands
