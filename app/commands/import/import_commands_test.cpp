/*
 * Runs the import and export commands through the dispatcher on a temporary vault with a real git
 * repository and search index, then inspects what reached the disk, the index and the history. The
 * recurring question is whether secret values are sealed at rest yet come back with the key.
 * Commits are batched, so tests that look at the history first force one with commit_locked. Files
 * to import lie in a second temporary folder, outside the vault. Some tests build their input with
 * KeePassXC, 7-Zip or Python and skip or fail where those are not installed.
 */
#include "app/commands/import/import_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <mutex>

#include "app/commands/search_commands.h"
#include "app/commands/page_commands.h"
#include "app/commands/test_call.h"
#include "app/git/git_state.h"
#include "app/import/formats/import_entry.h"
#include "app/pages/listing.h"
#include "app/pages/secret.h"
#include "app/pages/test_vault.h"
#include "app/search/indexing.h"
#include "app/search/search_state.h"
#include "app/vault/vault_state.h"
#include "core/pages/text.h"
#include "core/sync/git_test_util.h"
#include "core/util/json.h"
#include "core/vault/settings_file.h"
#include "tests/peer.h"
#include "tests/peer_util.h"

namespace sorvel::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using sorvel::testing::call_command;
using sorvel::testing::git_cli;
using sorvel::testing::page_text;
using sorvel::testing::TempVault;

// The fixture stores this key in the vault, so tests can open with it whatever the commands
// sealed.
const std::vector<std::uint8_t> kKey(32, 9);

// An open, unlocked vault with the states the import commands ask for. The tests keep the shared
// pointers, so they see the same index and history that the commands change.
struct ImportVault {
  TempVault dir;
  TempVault files;  // the export files, outside the vault
  std::shared_ptr<VaultState> vault = std::make_shared<VaultState>();
  std::shared_ptr<SearchState> search = std::make_shared<SearchState>();
  std::shared_ptr<GitState> git = std::shared_ptr<GitState>(new_git_state(nullptr, false));
  std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
  CommandTable table;
  AsyncRuntime rt{2};
  // Guards `events`: progress is reported from the thread that runs the import, not from the
  // test's.
  std::mutex mu;
  std::vector<json> events;

  // Builds the folder first (settings, repository), then opens the vault on it, and registers the
  // states and commands last. The checks are EXPECT ones because the ASSERT macros return from the
  // function, which a constructor does not allow.
  ImportVault() {
    fs::create_directories(dir.root() / ".zuzovidodod");
    EXPECT_TRUE(core::write_config(dir.root(), core::VaultConfig::default_config()));
    EXPECT_EQ(git_cli(dir.root(), "init -q").status, 0);
    EXPECT_TRUE(vault->set_root(dir.root()));
    EXPECT_TRUE(vault->store_master_key(core::SecretBytes(kKey)));
    EXPECT_TRUE(open_search_index(dir.root(), *search));
    git->set_vault_path(dir.root());
    // Keeps the progress events alone, so other events of the vault cannot disturb the counts the
    // tests compare.
    vault->set_event_sink([this](std::string_view name, const json& payload) {
      std::lock_guard lock(mu);
      if (name == "import-progress") events.push_back(payload);
    });
    states->manage(vault, "sorvel_lib::commands::crypto::VaultState");
    states->manage(search, "sorvel_lib::commands::search::SearchState");
    states->manage(git, "sorvel_lib::commands::git::GitState");
    EXPECT_TRUE(register_import_commands(table));
  }
  // Returns the full path, ready to be passed as `filePath`. The extension in `name` matters,
  // because the commands check it against the format.
  std::string file(const std::string& name, const std::string& text) {
    files.write(name, text);
    return (files.root() / name).string();
  }
  // The format is JSON rather than a string, so a test can also pass the object form, such as
  // {"KeePass": null}.
  IpcAnswer run(const std::string& path, json format, const std::string& strategy = "skip") {
    return call_command(table, rt, "execute_import",
                        {{"filePath", path}, {"format", std::move(format)}, {"duplicateStrategy", strategy}},
                        states);
  }
  // Pages with the same title collapse into one entry, so the map's size counts pages only where
  // titles are distinct.
  std::map<std::string, Page> pages_by_title() {
    std::map<std::string, Page> out;
    // The title is still intact when it is used as the key: std::move is only a cast, and the page
    // is emptied by the assignment that follows.
    for (Page& p : load_all_pages(dir.root())) out[p.meta.title] = std::move(p);
    return out;
  }
  // Answers paths in a set, so several hits in one page count once and the size is a number of
  // pages.
  std::set<std::string> found(std::string_view query) {
    std::set<std::string> out;
    auto hits = search_pages(*search, query, SearchScope::all(), true, 50);
    EXPECT_TRUE(hits);
    if (hits)
      for (const auto& h : *hits) out.insert(h.path);
    return out;
  }
  // The output keeps git's final newline, which is why callers compare the beginning and not the
  // whole.
  std::string last_subject() { return git_cli(dir.root(), "log -1 --format=%s").output; }
};

// Rows are numbered from 1: row 7 is "Site 7,user7,pw7". There is no folder column, so the pages
// go to the default folder.
std::string generic_csv(int rows) {
  std::string s = "title,username,password\n";
  for (int i = 1; i <= rows; ++i) s += "Site " + std::to_string(i) + ",user" + std::to_string(i) + ",pw" + std::to_string(i) + "\n";
  return s;
}

// Follows one import of 25 rows through all its effects: counts, progress events, sealed pages,
// index and a single commit.
TEST(ExecuteImport, WritesSealedPagesIndexesThemAndCommitsOnce) {
  ImportVault v;
  IpcAnswer a = v.run(v.file("e.csv", generic_csv(25)), "GenericCsv");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, R"({"imported":25,"skipped":0,"total":25})");
  {
    std::lock_guard lock(v.mu);
    // Progress comes after each tenth entry and once more at the end: 10, 20 and 25 make three
    // events for 25 rows.
    ASSERT_EQ(v.events.size(), 3u);
    EXPECT_EQ(v.events[0], json::parse(R"({"imported":10,"skipped":0,"total":25})"));
    EXPECT_EQ(v.events[1]["imported"], 20);
    EXPECT_EQ(v.events[2]["imported"], 25);
  }
  auto pages = v.pages_by_title();
  ASSERT_EQ(pages.size(), 25u);
  const Page& p = pages.at("Site 7");
  EXPECT_EQ(p.meta.folder, "imported");
  // The page as a whole is not encrypted; only the block's content is, so title and folder stay
  // readable.
  EXPECT_FALSE(p.meta.encrypted);
  EXPECT_EQ(p.content.find("pw7"), std::string::npos);
  EXPECT_NE(p.content.find("enc:v1:"), std::string::npos);
  // Opening the block gives the row back with the block named after the title and the field names
  // capitalised, although the header wrote them in lower case.
  EXPECT_EQ(decrypt_secret_blocks(p.content, kKey),
            ":::secret[Site 7]\nUsername: user7\nPassword: pw7\n:::\n");
  EXPECT_EQ(v.found("Site").size(), 25u);
  // The import only leaves its change pending. This makes the batched commit happen now instead of
  // waiting for it.
  ASSERT_TRUE(commit_locked(*v.git));
  // The batch puts "Update: " before the import's own "Import 25 entries". Only the first 24
  // characters are compared.
  EXPECT_EQ(v.last_subject().substr(0, 24), "Update: Import 25 entrie") << v.last_subject();
  // One commit for 25 pages, and the first of the repository, since `git init` makes none.
  EXPECT_EQ(git_cli(v.dir.root(), "rev-list --count HEAD").output, "1\n");
}

// A CSV with only a header has no rows, and the Markdown format gives no entries here because
// Markdown pages have commands of their own. Both succeed with zero counts.
TEST(ExecuteImport, EmptyFileAndMarkdownWriteNothing) {
  ImportVault v;
  for (auto [name, format] : {std::pair{"none.csv", "GenericCsv"}, std::pair{"n.md", "Markdown"}}) {
    IpcAnswer a = v.run(v.file(name, "title,password\n"), format);
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, R"({"imported":0,"skipped":0,"total":0})");
  }
  EXPECT_TRUE(v.events.empty());
  EXPECT_TRUE(load_all_pages(v.dir.root()).empty());
  // The commit succeeds but returns an empty optional, which means nothing was pending. An error
  // would throw in value() and fail the test as well.
  EXPECT_FALSE(commit_locked(*v.git).value().has_value());
}

// The vault starts with "Forum" in Work and "Mail" and "Mail (2)" in the default folder. The first
// three rows name pages that exist, the two "Fresh" rows do not.
TEST(ExecuteImport, DuplicateStrategies) {
  ImportVault v;
  v.dir.write("work/forum.md", page_text("id-forum", "Forum", "old body", "folder: Work\ntags:\n  - keep\n"));
  v.dir.write("imported/mail.md", page_text("id-mail", "Mail", "m", "folder: imported\n"));
  v.dir.write("imported/mail2.md", page_text("id-mail2", "Mail (2)", "m", "folder: imported\n"));
  // "forum" in "work" matches "Forum" in "Work" without regard to case. An empty folder cell means
  // the default folder, so both "Mail" rows match the same page.
  const std::string csv = v.file("d.csv",
                                 "title,folder,password\nforum,work,new1\nMail,,m1\nMail,,m2\nFresh,,f\nFresh,,g\n");
  // Strategies are matched exactly: "Overwrite" and "IMPORT_AS_NEW" are not the known spellings
  // and act like "skip", with three rows skipped and two written.
  for (const char* strategy : {"skip", "Overwrite", "IMPORT_AS_NEW"}) {
    IpcAnswer a = v.run(csv, "GenericCsv", strategy);
    ASSERT_TRUE(a.ok) << a.json;
    // Only pages there before the import are duplicates: both "Fresh" rows are written.
    EXPECT_EQ(a.json, R"({"imported":2,"skipped":3,"total":5})") << strategy;
    // The "Fresh" pages are removed so that each round starts from the same vault. Left in place,
    // they would be duplicates in the next round and the counts would become 0 and 5.
    for (const Page& p : load_all_pages(v.dir.root()))
      if (p.meta.title == "Fresh") {
        ASSERT_TRUE(fs::remove(v.dir.root() / p.path));
      }
  }
  // The exact spelling takes effect: three duplicates are written under new names beside the two
  // fresh rows, so none is skipped.
  IpcAnswer as_new = v.run(csv, "GenericCsv", "import_as_new");
  ASSERT_TRUE(as_new.ok) << as_new.json;
  EXPECT_EQ(as_new.json, R"({"imported":5,"skipped":0,"total":5})");
  auto pages = v.pages_by_title();
  // The new name is built from the row's title, not from the page it collides with, so it keeps
  // the row's lower case.
  EXPECT_TRUE(pages.contains("forum (2)"));
  // "Mail (2)" is already taken, so the first row becomes "Mail (3)" and the second "Mail (4)".
  // The number is in the page title only; the block inside is still called "Mail".
  EXPECT_EQ(decrypt_secret_blocks(pages.at("Mail (3)").content, kKey),
            ":::secret[Mail]\nPassword: m1\n:::\n");
  EXPECT_TRUE(pages.contains("Mail (4)"));

  IpcAnswer over = v.run(csv, "GenericCsv", "overwrite");
  ASSERT_TRUE(over.ok) << over.json;
  // Overwriting replaces the body alone. Title, path, the folder's spelling and the tags remain
  // those of the old page, while the block's name is taken from the row.
  const Page forum = v.pages_by_title().at("Forum");
  EXPECT_EQ(forum.path, "work/forum.md");
  EXPECT_EQ(forum.meta.folder, "Work");
  EXPECT_EQ(forum.meta.tags, std::vector<std::string>{"keep"});
  EXPECT_EQ(decrypt_secret_blocks(forum.content, kKey), ":::secret[forum]\nPassword: new1\n:::\n");
}

// A page marked `encrypted` is opened by decrypting its whole body. If an overwrite sealed only
// the block and left the mark, the page could no longer be opened.
TEST(ExecuteImport, OverwriteKeepsAWholeBodyEncryptedPageOpenable) {
  ImportVault v;
  auto sealed = encrypt_enc_v1("secret notes", kKey);
  ASSERT_TRUE(sealed);
  v.dir.write("imported/bank.md", page_text("id-bank", "Bank", *sealed, "folder: imported\nencrypted: true\n"));
  IpcAnswer a = v.run(v.file("b.csv", "title,password\nBank,hunter2\n"), "GenericCsv", "overwrite");
  ASSERT_TRUE(a.ok) << a.json;
  auto page = read_page_file(v.dir.root(), "imported/bank.md");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->meta.encrypted);
  auto opened = decrypt_full_body(page->content, kKey);
  ASSERT_TRUE(opened) << opened.error().message();
  // One decryption is enough to read the password, so the block is not sealed a second time inside
  // the sealed body.
  EXPECT_EQ(*opened, ":::secret[Bank]\nPassword: hunter2\n:::\n");
}

// Rows are written one by one and stay when a later one fails. The test checks that they can also
// be found, since they would otherwise be on disk but missing from the search.
TEST(ExecuteImport, AFailureKeepsAndIndexesWhatWasWritten) {
  ImportVault v;
  // The fifth row's folder is a file of the vault: its page cannot be written there.
  v.dir.write("blocked", "a file, not a folder");
  // A1 to A4 are written, A5 fails because "Blocked" leads to the file `blocked`, and A6 is never
  // reached. That leaves four pages.
  std::string csv = "title,folder,password\nA1,,p\nA2,,p\nA3,,p\nA4,,p\nA5,Blocked,p\nA6,,p\n";
  IpcAnswer a = v.run(v.file("f.csv", csv), "GenericCsv");
  ASSERT_FALSE(a.ok) << a.json;
  // The file itself was read without trouble, so the error has the `Page` tag and not `Import`.
  EXPECT_TRUE(json::parse(a.json)["Page"].get<std::string>().starts_with("I/O error: ")) << a.json;
  EXPECT_EQ(load_all_pages(v.dir.root()).size(), 4u);
  // The first and last written pages give one hit each, which adds up to 2.
  EXPECT_EQ(v.found("A1").size() + v.found("A4").size(), 2u);
}

// Every object of the vault's history, as git prints them.
std::string git_objects(const fs::path& root) {
  // Git stores its objects compressed, so a search of the files under .git would miss plain text.
  // This prints the contents unpacked, unreachable objects included.
  return sorvel::testing::stdout_of("cd '" + root.string() + "' && git cat-file --batch-all-objects --batch");
}

// The stored files of the vault's pages, one text.
std::string page_files(const fs::path& root) {
  std::string all;
  for (const Page& p : load_all_pages(root)) all += read_page_file(root, p.path)->content + "\n";
  return all;
}

// Covers group names that give no usable folder name, and a note that begins with the marker of a
// sealed value but is plain text. Taking that marker at its word would store the note readable.
TEST(ExecuteImport, GroupsWithoutASlugAndNotesThatLookSealed) {
  SORVEL_REQUIRE_PEER(sorvel::testing::have_program("keepassxc-cli"), "keepassxc-cli");
  ImportVault v;
  const fs::path d = v.files.root();
  // The shell script builds the database with the peer program, which reads the database password
  // from its input and, with `-p`, the entry's password from the next line. `set -e` stops at the
  // first command that fails.
  const std::string script = "set -e; cd '" + d.string() + "'; K=keepassxc-cli; "
      "printf 'pw\\npw\\n' | $K db-create -q -p t.kdbx; "
      "for g in '\U0001F4E7' '!!!' '\u65e5\u672c' 'Caf\u00e9' Mail; do echo pw | $K mkdir -q t.kdbx \"$g\"; done; "
      "printf 'pw\\nInbox-Pass-1\\n' | $K add -q -u alice -p t.kdbx '\U0001F4E7/Inbox'; "
      "printf 'pw\\nAlarm-Pass-2\\n' | $K add -q -u bob -p t.kdbx '!!!/Alarm'; "
      "printf 'pw\\nTokyo-Pass-3\\n' | $K add -q -u carol -p t.kdbx '\u65e5\u672c/Tokyo'; "
      "printf 'pw\\nMenu-Pass-4\\n' | $K add -q -u dave -p t.kdbx 'Caf\u00e9/Menu'; "
      "echo pw | $K add -q --notes 'enc:v1:PlainNotesSecret4471' t.kdbx Mail/Note; "
      "echo pw | $K export -q -f xml t.kdbx > t.xml";
  ASSERT_EQ(std::system(script.c_str()), 0);
  const std::string xml = (d / "t.xml").string();
  IpcAnswer preview = call_command(v.table, v.rt, "preview_import", {{"filePath", xml}, {"format", "KeePass"}});
  ASSERT_TRUE(preview.ok) << preview.json;
  std::map<std::string, std::string> folders;
  for (const json& e : json::parse(preview.json)) folders[e["title"]] = e["folder"];
  // The emoji and "!!!" leave nothing to build a name from and fall back to "imported"; "Café"
  // becomes "cafe". The Japanese name is compared with what normalize_import_folder returns, so
  // this test does not fix its spelling.
  EXPECT_EQ(folders, (std::map<std::string, std::string>{
                         {"Inbox", "imported"}, {"Alarm", "imported"}, {"Tokyo", normalize_import_folder("\u65e5\u672c")},
                         {"Menu", "cafe"}, {"Note", "mail"}}));

  IpcAnswer a = v.run(xml, "KeePass");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, R"({"imported":5,"skipped":0,"total":5})");
  auto pages = v.pages_by_title();
  // The import must agree with the preview: each title lands in the folder shown there, and its
  // page is found by that title.
  for (const auto& [title, folder] : folders) {
    SCOPED_TRACE(title);
    ASSERT_TRUE(pages.contains(title));
    EXPECT_EQ(pages.at(title).meta.folder, folder);
    EXPECT_EQ(v.found(title).count(pages.at(title).path), 1u);
  }
  EXPECT_NE(decrypt_secret_blocks(pages.at("Menu").content, kKey).find("Password: Menu-Pass-4"), std::string::npos);
  // The note comes back with its "enc:v1:" prefix, so it was sealed as ordinary text and not
  // passed through as already sealed.
  EXPECT_NE(decrypt_secret_blocks(pages.at("Note").content, kKey).find("enc:v1:PlainNotesSecret4471"), std::string::npos);
  ASSERT_TRUE(commit_locked(*v.git));

  // The note read back and saved unchanged, as the editor does, is sealed again.
  const std::string note = pages.at("Note").path;
  auto shown = read_page(*v.vault, note);
  ASSERT_TRUE(shown) << shown.error().message();
  EXPECT_NE(shown->content.find("enc:v1:PlainNotesSecret4471"), std::string::npos);
  VaultServices services;
  services.search = v.search;
  services.git = v.git;
  // Saving sends back the readable text that read_page gave out, so the update has to recognise
  // and seal the note anew.
  ASSERT_TRUE(update_page(*v.vault, services, note, shown->content));
  ASSERT_TRUE(commit_locked(*v.git));
  // Looks at the current files and at the whole history, which by now holds the state after the
  // import and the state after the save.
  const std::string at_rest = page_files(v.dir.root()) + git_objects(v.dir.root());
  for (const char* value : {"PlainNotesSecret4471", "Inbox-Pass-1", "Alarm-Pass-2", "Tokyo-Pass-3", "Menu-Pass-4"}) {
    EXPECT_EQ(at_rest.find(value), std::string::npos) << value;
  }
  // The value must still be recoverable; otherwise its absence above could simply mean that it was
  // lost.
  EXPECT_NE(decrypt_secret_blocks(read_page_file(v.dir.root(), note)->content, kKey).find("PlainNotesSecret4471"),
            std::string::npos);
}

// Goes through the failures in the order the command tests for them (arguments, file, vault) and
// checks at the end that none of them left a page behind.
TEST(ExecuteImport, ErrorsAreTaggedAndWriteNothing) {
  ImportVault v;
  const std::string bad_csv = v.file("bad.csv", "title,password\n\"open,p\n");
  // An unexpected success turns into a null value, so the comparison fails with a message instead
  // of a parse exception.
  auto err = [&](const IpcAnswer& a) { return a.ok ? json() : json::parse(a.json); };
  EXPECT_EQ(err(v.run(bad_csv, "GenericCsv")),
            json({{"Import", "Parse error: unterminated quoted field starting on line 2"}}));
  EXPECT_EQ(err(v.run(v.file("x.txt", ""), "LastPass")),
            json({{"Import", "unexpected file extension '.txt' for LastPass import"}}));
  // The object form of the format is accepted, as the answer is already about the file and not
  // about the argument.
  EXPECT_EQ(err(v.run((v.files.root() / "missing.xml").string(), json({{"KeePass", nullptr}}))),
            json({{"Import", "file not found"}}));
  IpcAnswer unknown = v.run(bad_csv, "Csv");
  EXPECT_FALSE(unknown.ok);
  // A wrong name is an argument error: it has no tag, and it lists the accepted names.
  EXPECT_NE(unknown.json.find("`LastPass`, `OnePassword`, `RoboForm`, `KeePass`, `GenericCsv`, `Markdown`, `SorvelJson`"),
            std::string::npos) << unknown.json;
  EXPECT_FALSE(v.run(bad_csv, json({{"KeePass", 1}})).ok);
  // A vault with a root but no key is locked. It answers the same text as one that is not open at
  // all.
  auto locked = std::make_shared<VaultState>();
  ASSERT_TRUE(locked->set_root(v.dir.root()));
  auto states = std::make_shared<StateRegistry>();
  states->manage(locked, "sorvel_lib::commands::crypto::VaultState");
  states->manage(v.search, "sorvel_lib::commands::search::SearchState");
  states->manage(v.git, "sorvel_lib::commands::git::GitState");
  IpcAnswer no_key = call_command(v.table, v.rt, "execute_import",
                                  {{"filePath", v.file("ok.csv", generic_csv(1))}, {"format", "GenericCsv"},
                                   {"duplicateStrategy", "skip"}}, states);
  EXPECT_EQ(err(no_key), json({{"Page", "Vault not open"}}));
  EXPECT_TRUE(load_all_pages(v.dir.root()).empty());
}

// Checks the preview's exact text, the effect of column mappings and the detection of columns,
// without any vault state.
TEST(PreviewImport, AnswersTheEntriesTheImportReads) {
  ImportVault v;
  const std::string path = v.file("p.csv", "pin,title,notes\n1234,Bank,n\n");
  auto preview = [&](json extra) {
    json payload = {{"filePath", path}, {"format", "GenericCsv"}};
    payload.update(extra);
    // The empty registry shows that the preview asks for no state; a request for one would fail
    // the call.
    return call_command(v.table, v.rt, "preview_import", payload, std::make_shared<StateRegistry>());
  };
  IpcAnswer a = preview(json::object());
  ASSERT_TRUE(a.ok) << a.json;
  // The "pin" column has no special role and becomes a field under its own header, while title and
  // notes fill their own keys.
  EXPECT_EQ(a.json, R"([{"title":"Bank","folder":"imported","fields":[{"key":"pin","value":"1234"}],"notes":"n"}])");
  // The mapping calls the column "Code", the file calls it "pin", and the role still applies: the
  // first mapping goes to the first column whatever its header.
  IpcAnswer mapped = preview({{"columnMappings", json::array({{{"header", "Code"}, {"role", "password"}}})}});
  ASSERT_TRUE(mapped.ok) << mapped.json;
  EXPECT_NE(mapped.json.find(R"({"key":"Password","value":"1234"})"), std::string::npos);
  // A mapping has to be an object; a list in its place is refused. Null for the whole argument
  // counts as leaving it out.
  EXPECT_FALSE(preview({{"columnMappings", json::array({json::array({"pin"})})}}).ok);
  EXPECT_TRUE(preview({{"columnMappings", nullptr}}).ok);

  IpcAnswer cols = call_command(v.table, v.rt, "detect_csv_columns",
                                {{"filePath", v.file("k.CSV", " E-Mail ,WEBSITE,Login URL\n")}});
  ASSERT_TRUE(cols.ok) << cols.json;
  // Headers are trimmed but keep their case, and roles are found without regard to case or to the
  // hyphen in "E-Mail". "Login URL" merely contains a known word and stays a plain field. The
  // upper-case .CSV extension is accepted as well.
  EXPECT_EQ(cols.json, R"([{"header":"E-Mail","role":"email"},{"header":"WEBSITE","role":"url"},{"header":"Login URL","role":"field"}])");
  IpcAnswer txt = call_command(v.table, v.rt, "detect_csv_columns", {{"filePath", v.file("k.txt", "a\n")}});
  EXPECT_EQ(json::parse(txt.json), json({{"Import", "unexpected file extension '.txt' for GenericCsv import"}}));
}

// Takes one file through the preview and then the import under another title, and follows its
// secret from the answer to the stored page.
TEST(MarkdownImport, PreviewFindsDuplicatesAndImportSealsAndCommits) {
  ImportVault v;
  v.dir.write("work/plan.md", page_text("id-plan", "PLAN", "x", "folder: Work\n"));
  const std::string path = v.file("plan.md", "---\nid: foreign\ntitle: plan\nfolder: work\ntags: [a]\n---\n"
                                               "# Plan\n:::secret[Bank]\npassword: hunter2\n:::\n");
  IpcAnswer p = call_command(v.table, v.rt, "preview_markdown_import", {{"filePath", path}}, v.states);
  ASSERT_TRUE(p.ok) << p.json;
  json preview = json::parse(p.json);
  // The file's "plan" in "work" and the vault's "PLAN" in "Work" differ in case only, which is
  // enough for a duplicate.
  EXPECT_EQ(preview["duplicate_exists"], true);
  EXPECT_EQ(preview["warnings"].size(), 2u);

  // Title and tags differ from the file's front matter on purpose, to show that the caller's
  // values are the ones stored.
  IpcAnswer a = call_command(v.table, v.rt, "import_markdown_page",
                             {{"filePath", path}, {"title", "Plan 2"}, {"folder", "work"}, {"tags", {"t1", "t2"}}},
                             v.states);
  ASSERT_TRUE(a.ok) << a.json;
  json page = json::parse(a.json);
  // The answer carries the readable body without its front matter; the stored file checked below
  // has the same secret sealed.
  EXPECT_EQ(page["content"], "# Plan\n:::secret[Bank]\npassword: hunter2\n:::\n");
  auto stored = read_page_file(v.dir.root(), page["path"].get<std::string>());
  ASSERT_TRUE(stored);
  // The id in the file is not taken over, so an outside file cannot choose the identity of a page.
  EXPECT_NE(stored->meta.id, "foreign");
  EXPECT_EQ(stored->meta.tags, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(stored->content.find("hunter2"), std::string::npos);
  EXPECT_EQ(v.found("Plan").count(page["path"].get<std::string>()), 1u);
  ASSERT_TRUE(commit_locked(*v.git));
  EXPECT_TRUE(v.last_subject().starts_with("Update: Import: Plan 2")) << v.last_subject();

  // A folder chosen by an outside file cannot reach a hidden folder of the vault.
  IpcAnswer hidden = call_command(v.table, v.rt, "import_markdown_page",
                                  {{"filePath", path}, {"title", "x"}, {"folder", ".git/refs"}, {"tags", json::array()}},
                                  v.states);
  ASSERT_FALSE(hidden.ok);
  EXPECT_TRUE(json::parse(hidden.json).contains("Page")) << hidden.json;
  EXPECT_FALSE(fs::exists(v.dir.root() / ".git/refs/x.md"));

  // Only a vault state without a root is registered, which is all the preview asks for.
  auto closed = std::make_shared<StateRegistry>();
  closed->manage(std::make_shared<VaultState>(), "sorvel_lib::commands::crypto::VaultState");
  IpcAnswer none = call_command(v.table, v.rt, "preview_markdown_import", {{"filePath", path}}, closed);
  EXPECT_EQ(json::parse(none.json), json({{"Page", "Vault not open"}}));
  // With the same closed vault the wrong extension is what gets reported, because the file is
  // checked first.
  IpcAnswer txt = call_command(v.table, v.rt, "preview_markdown_import", {{"filePath", v.file("n.txt", "")}}, closed);
  EXPECT_EQ(json::parse(txt.json), json({{"Import", "unexpected file extension '.txt' for Markdown import"}}));
}

// Sends the same two notes through the zip and the folder command, and looks at the temporary
// folder after a success and after a failure.
TEST(FolderAndZipImport, PagesLandIndexedAndTheTemporaryFolderGoes) {
  ImportVault v;
  v.files.write("src/one.md", "# First Note\nalpha");
  v.files.write("src/sub/two.md", "beta");
  // Python writes the archive because it lets an entry be named "../evil.md", a path that leads
  // out of the target folder.
  ASSERT_EQ(std::system(("cd '" + (v.files.root() / "src").string() +
                         "' && /usr/bin/python3 -c 'import zipfile\nz=zipfile.ZipFile(\"../a.zip\",\"w\")\n"
                         "z.write(\"one.md\"); z.write(\"sub/two.md\"); z.writestr(\"../evil.md\",\"x\")'").c_str()),
            0);
  // What a killed import left: the next one removes it.
  v.dir.write(".zuzovidodod/tmp/import-Kill3d/one.md", "plain text of an earlier archive");
  IpcAnswer z = call_command(v.table, v.rt, "import_from_zip", {{"zipPath", (v.files.root() / "a.zip").string()}},
                             v.states);
  ASSERT_TRUE(z.ok) << z.json;
  // Three entries went in and two pages came out. The entry with the outside path is left out
  // without being counted as skipped or as an error.
  EXPECT_EQ(z.json, R"({"imported":2,"skipped":0,"errors":[]})");
  char date[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  std::strftime(date, sizeof date, "imported-%Y%m%d", &tm);
  auto pages = v.pages_by_title();
  // The title comes from the first heading; "two.md" has none and takes its file name. The
  // sub-folder is kept below the dated one.
  ASSERT_TRUE(pages.contains("First Note"));
  EXPECT_EQ(pages.at("First Note").meta.folder, date);
  EXPECT_EQ(pages.at("two").meta.folder, std::string(date) + "/sub");
  EXPECT_EQ(v.found("alpha").size(), 1u);
  // Neither this import's folder nor the one left from before remains, while the parent folder
  // itself stays.
  EXPECT_TRUE(fs::is_empty(v.dir.root() / ".zuzovidodod/tmp"));

  v.files.write("bad.zip", "garbage");
  IpcAnswer bad = call_command(v.table, v.rt, "import_from_zip", {{"zipPath", (v.files.root() / "bad.zip").string()}},
                               v.states);
  EXPECT_FALSE(bad.ok);
  // An archive that cannot be read must not leave its temporary folder either.
  EXPECT_TRUE(fs::is_empty(v.dir.root() / ".zuzovidodod/tmp"));

  IpcAnswer f = call_command(v.table, v.rt, "utility_import_folder",
                             {{"folderPath", (v.files.root() / "src").string()}, {"targetFolder", "mine"}}, v.states);
  ASSERT_TRUE(f.ok) << f.json;
  // "beta" is now in two pages, one from the archive and one from the folder import, which goes to
  // another target.
  EXPECT_EQ(v.found("beta").size(), 2u);
}

// Builds the zip command's folder name independently, so a change of its pattern there makes these
// tests fail.
std::string import_date_folder() {
  char date[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  std::strftime(date, sizeof date, "imported-%Y%m%d", &tm);
  return date;
}

// A file in the vault where the import would make a sub-folder stops it after the first page.
TEST(FolderAndZipImport, PagesWrittenBeforeAFailureAreFound) {
  for (bool zip : {false, true}) {
    SCOPED_TRACE(zip ? "zip" : "folder");
    ImportVault v;
    v.files.write("src/a.md", "# Alpha page\nwritten before the failure");
    v.files.write("src/sub/b.md", "never written");
    // The zip command chooses its own target, so the blocking file has to be put in today's folder
    // before the import runs.
    const std::string target = zip ? import_date_folder() : "mine";
    v.dir.write(target + "/sub", "a file where the sub-folder would be made");
    IpcAnswer f;
    if (zip) {
      ASSERT_EQ(std::system(("cd '" + (v.files.root() / "src").string() +
                             "' && /usr/bin/python3 -c 'import zipfile\nz=zipfile.ZipFile(\"../a.zip\",\"w\")\n"
                             "z.write(\"a.md\"); z.write(\"sub/b.md\")'").c_str()),
                0);
      f = call_command(v.table, v.rt, "import_from_zip", {{"zipPath", (v.files.root() / "a.zip").string()}},
                       v.states);
    } else {
      f = call_command(v.table, v.rt, "utility_import_folder",
                       {{"folderPath", (v.files.root() / "src").string()}, {"targetFolder", target}}, v.states);
    }
    ASSERT_FALSE(f.ok);
    // These commands answer a bare JSON string, not a tagged object, so the text is read directly.
    EXPECT_TRUE(json::parse(f.json).get<std::string>().starts_with("I/O error: ")) << f.json;
    // The word occurs only in a.md's body. One hit shows that the page was indexed although the
    // command failed.
    EXPECT_EQ(v.found("failure").size(), 1u);
  }
}

// The archives of our own export, of 7-Zip with AES-256 and of Python's zipfile, each imported
// into a new vault: every page and value arrives, sealed at rest.
TEST(FolderAndZipImport, ArchivesOfTheExportAnd7zAndPythonImport) {
  // Does not run without 7-Zip, which checks our archive and builds one of the peers'.
  SORVEL_REQUIRE_PEER(sorvel::testing::have_program("7z"), "7z");
  ImportVault src;
  // `value` is the password inside `body`, repeated so that it can be searched for. It is left
  // empty for the page that has none.
  struct Source {
    std::string title, folder, body, value;
  };
  const std::vector<Source> sources = {
      {"Reisepl\u00e4ne f\u00fcr 2026", "reisen",
       "Die Route f\u00fchrt \u00fcber den Pass.\n\n:::secret[H\u00fctte]\nusername: bergfex\npassword: Zugspitze-2962!\n:::\n",
       "Zugspitze-2962!"},
      {"\u65e5\u672c\u8a9e\u306e\u30e1\u30e2", "notes/deep",
       "Eine Seite in einem Unterordner.\n\n:::secret[Fuji]\npassword: Fuji-3776-san\n:::\n", "Fuji-3776-san"},
      {"Plain", "general", "Nothing secret here, but more than twenty bytes of it.\n", ""},
  };
  for (const Source& p : sources)
    ASSERT_TRUE(testing::write_new_page(src.dir.root(), p.title, p.folder, p.body, kKey));
  const std::string ours = (src.files.root() / "ours.zip").string();
  IpcAnswer e = call_command(src.table, src.rt, "export_vault_complete",
                             {{"filePath", ours}, {"password", "Export-Pw-7"}}, src.states);
  ASSERT_TRUE(e.ok) << e.json;
  // A second program has to accept our archive with its password; its exit status is 0 only when
  // the test of the contents succeeds.
  EXPECT_EQ(std::system(("7z t -pExport-Pw-7 '" + ours + "' >/dev/null").c_str()), 0);

  ImportVault peer;  // the peers' archives hold Markdown files as another program wrote them
  peer.files.write("7z/Konto.md", "---\ntitle: \"Konto \u00d6l\"\n---\n:::secret[Bank]\npassword: 7z-Value-42\n:::\nA line long enough.\n");
  peer.files.write("7z/sub/Ordner.md", "# Unterordner\n:::secret[Mail]\nuser: x\npassword: 7z-Sub-Value-43\n:::\n");
  peer.files.write("py/notiz.md", "# Notiz \u00e9t\u00e9\n:::secret[Wifi]\npassword: Py-Value-44\n:::\nmore words here\n");
  ASSERT_EQ(std::system(("cd '" + (peer.files.root() / "7z").string() +
                         "' && 7z a -tzip -mem=AES256 -pPeer-Pw-8 ../7z.zip . >/dev/null").c_str()), 0);
  ASSERT_EQ(std::system(("cd '" + (peer.files.root() / "py").string() +
                         "' && /usr/bin/python3 -c 'import zipfile\nz=zipfile.ZipFile(\"../py.zip\",\"w\",zipfile.ZIP_DEFLATED)\n"
                         "z.write(\"notiz.md\")'").c_str()), 0);
  const std::string date = import_date_folder();
  struct Archive {
    std::string path;
    std::optional<std::string> password;
    std::map<std::string, std::pair<std::string, std::string>> pages;  // title: folder, value
  };
  // The expected folder is the dated one with the path inside the archive below it: "reisen"
  // becomes "imported-<date>/reisen". The Python archive is not encrypted and comes without a
  // password.
  const std::vector<Archive> archives = {
      {ours, "Export-Pw-7",
       {{sources[0].title, {date + "/reisen", sources[0].value}},
        {sources[1].title, {date + "/notes/deep", sources[1].value}},
        {sources[2].title, {date + "/general", ""}}}},
      {(peer.files.root() / "7z.zip").string(), "Peer-Pw-8",
       {{"Konto \u00d6l", {date, "7z-Value-42"}}, {"Unterordner", {date + "/sub", "7z-Sub-Value-43"}}}},
      {(peer.files.root() / "py.zip").string(), std::nullopt, {{"Notiz \u00e9t\u00e9", {date, "Py-Value-44"}}}},
  };
  for (const Archive& z : archives) {
    SCOPED_TRACE(z.path);
    // Each archive gets a new vault, so the page counts are its own and no page of another archive
    // can stand in for a missing one.
    ImportVault dst;
    json args = {{"zipPath", z.path}};
    if (z.password) args["password"] = *z.password;
    IpcAnswer a = call_command(dst.table, dst.rt, "import_from_zip", args, dst.states);
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(json::parse(a.json)["imported"], z.pages.size());
    auto pages = dst.pages_by_title();
    ASSERT_EQ(pages.size(), z.pages.size());
    for (const auto& [title, want] : z.pages) {
      SCOPED_TRACE(title);
      ASSERT_TRUE(pages.contains(title));
      const Page& p = pages.at(title);
      EXPECT_EQ(p.meta.folder, want.first);
      if (want.second.empty()) continue;
      // The value must not be readable in the stored page, and the next check makes sure that it
      // is there once the block is opened.
      EXPECT_EQ(p.content.find(want.second), std::string::npos);
      EXPECT_NE(decrypt_secret_blocks(p.content, kKey).find("password: " + want.second), std::string::npos);
    }
  }
}

// The peer program exports one database both as XML and as CSV. The XML goes through our import,
// and the CSV, read by Python, says what the entries should be.
TEST(ExecuteImport, KeePassXmlFromThePeerProgram) {
  SORVEL_REQUIRE_PEER(sorvel::testing::have_program("keepassxc-cli"), "keepassxc-cli");
  ImportVault v;
  const fs::path d = v.files.root();
  const std::string db = (d / "t.kdbx").string();
  // The notes hold a code fence and a line that looks like the end of a secret block. Written
  // carelessly into a page, either could end the block early.
  const std::string fence_notes = "before\n```\n:::\nafter";
  std::ofstream(d / "notes.txt") << fence_notes;
  // The edit gives Forum an older version, and the removal moves Old to the recycle bin. Neither
  // may turn up as an entry, so of four added entries three remain; the Python step drops the
  // bin's rows from the CSV.
  const std::string script = "set -e; cd '" + d.string() + "'; K=keepassxc-cli; "
      "printf 'pw\\npw\\n' | $K db-create -q -p t.kdbx; "
      "for g in Root Root/Internet Root/Internet/Mail 'Root/Work Stuff'; do echo pw | $K mkdir -q t.kdbx \"$g\"; done; "
      "printf 'pw\\nsecret&<pw>\\n' | $K add -q -u octo --url https://forum.example -p t.kdbx Root/Internet/Forum; "
      "echo pw | $K edit -q -u octo2 t.kdbx Root/Internet/Forum; "
      "printf 'pw\\nm\\n' | $K add -q -u me -p --notes \"$(cat notes.txt)\" t.kdbx Root/Internet/Mail/Webmail; "
      "printf 'pw\\nx\\n' | $K add -q -p t.kdbx 'Root/Work Stuff/Old'; "
      "printf 'pw\\nr\\n' | $K add -q -p t.kdbx Root/TopLevel; "
      "echo pw | $K rm -q t.kdbx 'Root/Work Stuff/Old'; "
      "echo pw | $K export -q -f xml t.kdbx > t.xml; echo pw | $K export -q -f csv t.kdbx > t.csv; "
      "/usr/bin/python3 -c 'import csv,json,sys\n"
      "rows=[r for r in csv.DictReader(open(\"t.csv\",newline=\"\")) if \"Recycle Bin\" not in r[\"Group\"]]\n"
      "print(json.dumps([[r[\"Group\"],r[\"Title\"],r[\"Username\"],r[\"Password\"],r[\"URL\"],r[\"Notes\"]] for r in rows]))'";
  const std::string rows_text = sorvel::testing::stdout_of(script);
  auto rows = core::parse_json(rows_text);
  ASSERT_TRUE(rows && rows->size() == 3) << rows_text;
  // Makes sure that the export really contains older versions; without them the comparison would
  // not show that they are passed over.
  ASSERT_NE(sorvel::testing::stdout_of("grep -c '<History>' '" + (d / "t.xml").string() + "'"), "0\n");

  IpcAnswer preview = call_command(v.table, v.rt, "preview_import",
                                   {{"filePath", (d / "t.xml").string()}, {"format", "KeePass"}});
  ASSERT_TRUE(preview.ok) << preview.json;
  auto entries = json::parse(preview.json);
  ASSERT_EQ(entries.size(), rows->size()) << preview.json;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const json& r = (*rows)[i];
    const json& e = entries[i];
    SCOPED_TRACE(r.dump());
    // The innermost group not named "Root" names the folder.
    std::string group = r[0], folder = "imported";
    // Walks the group path from right to left. "Root/Internet/Mail" stops at once with "Mail";
    // "Root/Root" skips both parts, `end` becomes npos and the folder stays "imported". The test
    // for 0 keeps `end - 1` from wrapping round.
    for (std::size_t end = group.size(); end != std::string::npos && end > 0;) {
      std::size_t slash = group.rfind('/', end - 1);
      std::string name = group.substr(slash == std::string::npos ? 0 : slash + 1,
                                      slash == std::string::npos ? end : end - slash - 1);
      if (!name.empty() && name != "Root") {
        folder = normalize_import_folder(name);
        break;
      }
      end = slash;
    }
    EXPECT_EQ(e["folder"], folder);
    EXPECT_EQ(e["title"], r[1]);
    json fields = json::array();
    // Empty cells give no expected field, because the import leaves out fields without a value.
    if (r[2] != "") fields.push_back({{"key", "Username"}, {"value", r[2]}});
    if (r[3] != "") fields.push_back({{"key", "Password"}, {"value", r[3]}});
    if (r[4] != "") fields.push_back({{"key", "URL"}, {"value", r[4]}});
    // Fields come in the file's order of strings; the CSV has its own column order.
    auto sorted = [](json a) {
      std::sort(a.begin(), a.end(), [](const json& x, const json& y) { return x.dump() < y.dump(); });
      return a;
    };
    EXPECT_EQ(sorted(e["fields"]), sorted(fields));
    EXPECT_EQ(e["notes"], r[5]);
  }
  bool saw_notes = false;
  // Comparing with the original string shows that the notes also came through the shell unchanged;
  // they end without a newline, which `$(cat …)` would have cut off.
  for (const json& e : entries) saw_notes |= e["title"] == "Webmail" && e["notes"] == fence_notes;
  EXPECT_TRUE(saw_notes) << preview.json;

  IpcAnswer a = v.run((d / "t.xml").string(), "KeePass");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, R"({"imported":3,"skipped":0,"total":3})");
  // The fenced notes do not hide the block's end: nothing of the entry reaches the disk in clear.
  const Page mail = v.pages_by_title().at("Webmail");
  EXPECT_EQ(mail.content.find("after"), std::string::npos) << mail.content;
  // The sealed text has to follow the block's opening line directly, with nothing readable before
  // it.
  EXPECT_TRUE(core::trim_unicode(mail.content).starts_with(":::secret[Webmail]\nenc:v1:")) << mail.content;
  // The folder is the group's name in lower case.
  EXPECT_EQ(v.pages_by_title().at("Forum").meta.folder, "internet");
}

}  // namespace
}  // namespace sorvel::commands
