// Sharing through the dispatcher, as the interface calls it: shares made in one vault, opened
// and imported in another (two folders, two master keys), against the local stand-in of the
// share service.

#include "app/commands/share_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "app/commands/search_commands.h"
#include "app/commands/test_call.h"
#include "app/git/git_state.h"
#include "app/net/test_http_server.h"
#include "app/pages/page_files.h"
#include "app/pages/secret.h"
#include "app/pages/test_vault.h"
#include "app/search/indexing.h"
#include "app/search/search_state.h"
#include "app/share/kept_shares.h"
#include "app/share/share_client.h"
#include "app/share/share_content.h"
#include "app/share/sharing.h"
#include "app/vault/vault_state.h"
#include "core/share/share_package.h"
#include "core/util/json.h"
#include "core/sync/git_test_util.h"
#include "core/vault/settings_file.h"
#include "tests/fakes/share_service.h"
#include "tests/wait.h"

namespace sorvel::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// An open, unlocked vault with its search index and commit batch, signed in to the service.
struct Vault {
  // The key byte fills all 32 bytes of the master key, so two vaults with different bytes show
  // under whose key a block was sealed. Failed steps are reported with EXPECT, since the ASSERT
  // macros return from the function and cannot be used in a constructor.
  explicit Vault(std::uint8_t key_byte, std::shared_ptr<core::ManualClock> clock) : key(32, key_byte) {
    EXPECT_TRUE(vault->set_root(dir.root()));
    EXPECT_TRUE(vault->store_master_key(core::SecretBytes(key)));
    fs::create_directories(dir.root() / ".zuzovidodod");
    EXPECT_TRUE(open_search_index(dir.root(), *search));
    EXPECT_TRUE(core::update_config(dir.root(), [](core::VaultConfig& c) { c.account_credential = "acct-token"; }));
    // The same three names are written out again where a test builds its own registry, so a
    // renamed state has to be changed there too.
    states->manage(vault, "sorvel_lib::commands::crypto::VaultState");
    states->manage(search, "sorvel_lib::commands::search::SearchState");
    states->manage(git, "sorvel_lib::commands::git::GitState");
    (void)clock;
  }
  // A page written as the page store keeps it: secret blocks sealed under this vault's key.
  Page page(std::string_view title, std::string_view folder, std::string_view body) {
    // A failed write is reported here and gives back an empty Page, so the test goes on with an
    // empty path instead of reading an absent value.
    auto p = testing::write_new_page(dir.root(), title, folder, body, key);
    EXPECT_TRUE(p);
    return p ? p->stored : Page{};
  }
  // Lets a test show that a call wrote no page. Any path containing "/." is left out, which skips
  // Markdown files inside dot folders; the test is on the whole path, so the temporary folder must
  // not itself lie under a dot folder.
  std::size_t page_files() const {
    std::size_t n = 0;
    for (auto& e : fs::recursive_directory_iterator(dir.root()))
      if (e.path().extension() == ".md" && e.path().string().find("/.") == std::string::npos) ++n;
    return n;
  }
  // Declared first and so destroyed last: the folder object outlives the states below that work in
  // it.
  testing::TempVault dir;
  std::vector<std::uint8_t> key;
  std::shared_ptr<VaultState> vault = std::make_shared<VaultState>();
  std::shared_ptr<SearchState> search = std::make_shared<SearchState>();
  std::shared_ptr<GitState> git{new_git_state(nullptr, false)};
  std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
};

// Runs two vaults against one test service and one clock that moves when the test says so. Calls
// go through the dispatcher, so the reading of arguments and the JSON form of errors are checked
// along with the sharing itself.
class Sharing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.running());
    ASSERT_TRUE(register_share_commands(table));
    ShareServiceOptions o = share_service_options();
    // The options are global to the process. This copy is taken before the edits below so that
    // TearDown can put back what was set before the test.
    saved = o;
    o.base_url = service.url();
    o.allow_loopback_http = true;
    o.clock = clock;
    set_share_service_options(o);
  }
  void TearDown() override { set_share_service_options(saved); }

  IpcAnswer call(Vault& v, const std::string& name, json payload) {
    return testing::call_command(table, rt, name, std::move(payload), v.states);
  }
  IpcAnswer call_without_vault(const std::string& name, json payload) {
    return testing::call_command(table, rt, name, std::move(payload));
  }
  // A failed call is reported with its name and answer, and then parses as null, so the error's
  // JSON is not mistaken for a result.
  json ok(Vault& v, const std::string& name, json payload) {
    IpcAnswer a = call(v, name, std::move(payload));
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return json::parse(a.ok ? a.json : "null");
  }
  // The error as the interface receives it, as JSON text.
  std::string error(Vault& v, const std::string& name, json payload) {
    IpcAnswer a = call(v, name, std::move(payload));
    EXPECT_FALSE(a.ok) << name << ": " << a.json;
    return a.json;
  }
  // The fetches of one share the service was asked for.
  std::size_t fetches(const json& id) {
    // Compares the whole path, so the fetch of a share whose id merely begins with this one is not
    // counted. Each match adds 1, as the condition is a bool.
    std::size_t n = 0;
    for (auto& r : service.requests()) n += r["method"] == "GET" && r["path"] == "/api/v1/shares/" + id.get<std::string>();
    return n;
  }
  // The prefix also takes in uploads with a query, such as /api/v1/shares?burn=true, while posts
  // to other paths like /api/v1/verify are left out.
  std::size_t uploads() {
    std::size_t n = 0;
    const json all = service.requests();
    for (auto& r : all) n += r["method"] == "POST" && r["path"].get<std::string>().starts_with("/api/v1/shares");
    return n;
  }

  testing::ShareServiceStandIn service;
  // Has to stand above `a` and `b`, whose initialisers read it: members are built in the order of
  // their declaration. It starts at the real time and then stands still until a test advances it.
  std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>(core::utc_now());
  ShareServiceOptions saved;
  CommandTable table;
  AsyncRuntime rt{2};
  Vault a{7, clock};
  Vault b{9, clock};
};

// Eleven characters, which is accepted; the seven of "1234567" further down are refused as too
// short.
constexpr std::string_view kCode = "tr0ub4dor&3";

// Follows one page all the way: shared from `a`, refused to a wrong code, opened through `b`
// without writing anything, then imported and sealed afresh under the key of `b`.
TEST_F(Sharing, PageSharedUnderATypedCodeOpensAndImportsSealedUnderTheOtherKey) {
  Page page = a.page("Voyage 🚀", "travel",
                     "Héllo ![map](_media/map.png) ![](_media/x.png) ![web](https://e.example/i.png)\n"
                     ":::secret[Bank]\nuser: me\npin: 1234\n:::\n");
  // The helper that writes the page takes no tags, so they are set by an edit before the page is
  // shared.
  ASSERT_TRUE(testing::edit_page(a.dir.root(), page.path, [](PageDraft& d) {
    d.meta.tags = {"t1", "t2"};
  }));
  json made = ok(a, "create_page_share",
                 {{"path", page.path}, {"password", kCode}, {"expiresHours", 24}, {"recipientEmail", "bob@x.org"},
                  {"burnAfterReading", false}});
  ASSERT_TRUE(made.is_object());
  EXPECT_EQ(made["url"], service.url() + "/s/" + made["id"].get<std::string>());
  auto package = core::read_share_package(made["package_json"].get<std::string>());
  ASSERT_TRUE(package);
  ASSERT_TRUE(package->expires_at);
  // The match can be exact because the manual clock does not move during the call: 24 hours add
  // 86400 seconds to its present value.
  EXPECT_EQ(package->expires_at->secs, clock->now().secs + 24 * 3600);
  EXPECT_EQ(package->title, "Voyage 🚀");
  bool recipient = false;
  // The address is looked for among the headers of the last request, which is the upload just
  // made.
  const json sent = service.requests().back();
  for (auto& h : sent["headers"]) recipient |= h == json::array({"X-Share-Recipient", "bob@x.org"});
  EXPECT_TRUE(recipient);

  // The whole link is accepted where an id is asked for. It holds no code here, so the password
  // decides.
  EXPECT_EQ(error(b, "open_share", {{"shareId", made["url"]}, {"password", "wrong code!"}}), R"("Decryption")");
  IpcAnswer raw = call(b, "open_share", {{"shareId", made["url"]}, {"password", kCode}});
  // Checked on the raw text because the order of keys matters here, and json::parse would sort
  // them.
  EXPECT_TRUE(raw.json.starts_with(R"({"type":"page","title":"Voyage 🚀","tags":["t1","t2"],"folder":"travel","content":)"))
      << raw.json;
  json opened = json::parse(raw.json);
  EXPECT_EQ(opened["type"], "page");
  EXPECT_EQ(opened["tags"], json::array({"t1", "t2"}));
  EXPECT_EQ(opened["folder"], "travel");
  const std::string content = opened["content"];
  // Images under _media become text: ![map](_media/map.png) turns into [Image: map], and one
  // without a description into [Image]. The web image stays as it was. The secret block arrives in
  // plain text, since the receiver does not have the key of `a`.
  EXPECT_EQ(content,
            "Héllo [Image: map] [Image] ![web](https://e.example/i.png)\n:::secret[Bank]\nuser: "
            "me\npin: 1234\n:::\n");
  EXPECT_EQ(b.page_files(), 0u);  // opening writes nothing

  json imported = ok(b, "import_shared_page",
                     {{"title", opened["title"]}, {"tags", opened["tags"]}, {"folder", "shared"}, {"content", content}});
  EXPECT_EQ(imported["content"], content);
  EXPECT_EQ(imported["meta"]["tags"], json::array({"t1", "t2"}));
  EXPECT_EQ(imported["meta"]["folder"], "shared");
  const std::string path = imported["path"];
  auto on_disk = read_page_file(b.dir.root(), path);
  ASSERT_TRUE(on_disk);
  // These checks first show that the block is sealed on disk, then under whose key. Decryption
  // leaves a block it cannot open unchanged, so getting the file's own text back with the key of
  // `a` proves that this key does not fit.
  EXPECT_NE(on_disk->content.find("enc:v1:"), std::string::npos);
  EXPECT_EQ(on_disk->content.find("1234"), std::string::npos);
  EXPECT_EQ(decrypt_secret_blocks(on_disk->content, b.key), content);
  EXPECT_EQ(decrypt_secret_blocks(on_disk->content, a.key), on_disk->content);  // not under A's key
  auto hits = search_pages(*b.search, "Voyage", SearchScope::all(), true, 10);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].path, path);
  // The import does not commit by itself: it leaves a pending batch with the page's title as the
  // message.
  EXPECT_TRUE(b.git->shared().batch.pending);
  EXPECT_EQ(b.git->shared().batch.message, "Voyage 🚀");
}

TEST_F(Sharing, SecretSharedByLinkKeyRoundTripsAWkwardLabelsThroughImportAndReshare) {
  // Holds each character that means something in an opener: a ']' would end the label, a backslash
  // begins an escape, and ':::' looks like a block line. Escaped, it reads a\]b\\c\:\:\:d.
  const std::string label = "a]b\\c:::d";
  // The fenced example comes first and has the same label, so a search that ignored fences would
  // share the wrong block. The real block is indented, as is its closing line, to show that the
  // indent does not reach the fields.
  Page page = a.page("Keys", "general",
                     "```\n:::secret[" + escape_secret_label(label) + "]\nuser: fenced example\n:::\n```\n"
                     "  :::secret[" + escape_secret_label(label) + "]\n  url: https://x.example:8443/a\n"
                     "  loose line\n  value: has ::: inside\n   :::\n");
  json made = ok(a, "create_passwordless_secret_share",
                 {{"path", page.path}, {"secretLabel", label}, {"expiresHours", 0}, {"burnAfterReading", false}});
  const std::string url = made["url"];
  const auto hash = url.find('#');
  ASSERT_NE(hash, std::string::npos);
  // The generated code is the part of the link after '#'. It must not occur in the package, or
  // whoever holds the package could open it.
  const std::string code = url.substr(hash + 1);
  EXPECT_EQ(code.size(), 43u);
  EXPECT_EQ(made["package_json"].get<std::string>().find(code), std::string::npos);
  // An expiry of 0 hours means none: the field is left out of the package instead of being written
  // as zero.
  EXPECT_EQ(made["package_json"].get<std::string>().find("expires_at"), std::string::npos);
  const json sent = service.requests().back();
  for (auto& h : sent["headers"]) EXPECT_NE(h[0], "X-Share-Recipient");

  // The password is empty because the link brings its own code.
  json opened = ok(b, "open_share", {{"shareId", url}, {"password", ""}});
  EXPECT_EQ(opened, json::parse(R"({"type":"secret","label":"a]b\\c:::d","fields":[
      {"key":"url","value":"https://x.example:8443/a"},{"key":"","value":"loose line"},
      {"key":"value","value":"has ::: inside"}]})"));

  json imported = ok(b, "import_shared_secret", {{"label", label}, {"fields", opened["fields"]}, {"folder", "shared"}});
  EXPECT_EQ(imported["meta"]["title"], label);
  EXPECT_EQ(imported["meta"].value("tags", json::array()), json::array());
  // The import escapes the label in both the heading and the opener. It escapes the ':::' in the
  // value as well, although that one is in the middle of a line.
  EXPECT_EQ(imported["content"],
            "# a\\]b\\\\c\\:\\:\\:d\n\n:::secret[a\\]b\\\\c\\:\\:\\:d]\nurl: https://x.example:8443/a\nloose line\n"
            "value: has \\:\\:\\: inside\n:::\n");
  auto on_disk = read_page_file(b.dir.root(), imported["path"].get<std::string>());
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->content.find("8443"), std::string::npos) << on_disk->content;
  const auto blocks = find_secret_blocks(on_disk->content);
  ASSERT_EQ(blocks.size(), 1u);

  // Shared on from B, under the label as its page lists it, it arrives with the same fields.
  json again = ok(b, "create_secret_share",
                  {{"path", imported["path"]}, {"secretLabel", blocks[0]}, {"password", kCode}, {"expiresHours", 1},
                   {"recipientEmail", nullptr}, {"burnAfterReading", false}});
  json reopened = ok(a, "open_share", {{"shareId", again["id"]}, {"password", kCode}});
  EXPECT_EQ(reopened["label"], label);
  EXPECT_EQ(reopened["fields"], opened["fields"]);
}

// The sender picks the label: a line break in it must not split the block's opener, which
// would leave the block unsealed in the file, the index and the history.
TEST_F(Sharing, ASecretWhoseLabelBreaksLinesIsStillSealedAndReadsBackWhole) {
  // A real repository is needed because the test commits the imported pages and then searches the
  // stored history.
  ASSERT_TRUE(testing::have_git());
  ASSERT_EQ(testing::git_cli(b.dir.root(), "init -q").status, 0);
  b.git->set_vault_path(b.dir.root());
  struct Case {
    std::string label, title, word;
  };
  // Each line break character turns into one space, so "\n" gives "Bank login" and "\r\n" gives it
  // with two spaces. The word differs by case and stands in every secret value, so finding it
  // anywhere in the clear is a leak.
  const std::vector<Case> cases{{"Bank\nlogin", "Bank login", "Quokka7"}, {"Bank\r\nlogin", "Bank  login", "Wombat9"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    // A value of several lines: its later lines have no key of their own, yet they must stay in
    // the block and be sealed with it.
    const std::string key = "-----BEGIN KEY-----\n" + c.word + "first\n" + c.word + "second\n-----END KEY-----";
    const json fields = {{{"key", "user"}, {"value", c.word + "user"}}, {{"key", "private_key"}, {"value", key}}};
    json imported = ok(b, "import_shared_secret", {{"label", c.label}, {"fields", fields}, {"folder", "shared"}});
    EXPECT_EQ(imported["meta"]["title"], c.title);
    const std::string path = imported["path"];
    auto on_disk = read_page_file(b.dir.root(), path);
    ASSERT_TRUE(on_disk);
    // The word is in both values, so its absence covers the one-line field and the long key
    // together.
    EXPECT_EQ(on_disk->content.find(c.word), std::string::npos) << on_disk->content;
    const std::string plain = decrypt_secret_blocks(on_disk->content, b.key);
    EXPECT_EQ(plain, "# " + c.title + "\n\n:::secret[" + c.title + "]\nuser: " + c.word +
                         "user\nprivate_key: " + key + "\n:::\n");
    auto body = find_secret_block_body(plain, c.title);
    ASSERT_TRUE(body);
    EXPECT_NE(body->find(key), std::string::npos);  // both lines of the value, as they came
    // Searches for text that is in the first line of the key. An empty result shows that the
    // secret did not get into the index through the import.
    auto hits = search_pages(*b.search, c.word + "first", SearchScope::all(), true, 10);
    ASSERT_TRUE(hits);
    EXPECT_TRUE(hits->empty());
  }
  // The imports left their pages in a pending batch. Without this commit the search of the history
  // below would have nothing to look at.
  ASSERT_TRUE(commit_locked(*b.git));
  // Git compresses its objects, so a search of the raw files would miss text inside them; cat-file
  // prints every object unpacked. Finding the title in that output shows that the pages are really
  // there, which gives the absence of the words its meaning.
  const auto objects = testing::git_cli(b.dir.root(), "cat-file --batch-all-objects --batch");
  ASSERT_EQ(objects.status, 0);
  EXPECT_NE(objects.output.find("Bank login"), std::string::npos);  // the history holds both pages
  for (const Case& c : cases) EXPECT_EQ(objects.output.find(c.word), std::string::npos) << objects.output;
  // Goes through every regular file of the vault, dot folders included, so files the program keeps
  // beside the pages are covered too.
  for (auto& e : fs::recursive_directory_iterator(b.dir.root())) {
    if (!e.is_regular_file()) continue;
    const std::string bytes = testing::read_file(e.path());
    for (const Case& c : cases) EXPECT_EQ(bytes.find(c.word), std::string::npos) << e.path();
  }
}

// What this program cannot open is never uploaded: the bound of the fetch is the bound of the
// upload, so a share just under it round-trips and one just over is refused before any request.
TEST_F(Sharing, AShareOverTheSizeAnOpenReadsIsRefusedBeforeUpload) {
  // Base64 takes four bytes for three, and the package adds its fixed keys around the payload.
  const std::size_t fits = (kMaxSharePackageBytes - 4096) / 4 * 3 - 256;
  // A body of one repeated letter, sized so that its Base64 form ends about 4437 bytes below the
  // limit: 4096 set aside, and the 256 fewer body bytes save another 341. The package's own keys
  // have to fit into that gap.
  Page big = a.page("Big", "general", std::string(fits, 'a'));
  json made = ok(a, "create_passwordless_page_share", {{"path", big.path}, {"expiresHours", 0}, {"burnAfterReading", false}});
  const std::size_t sent = made["package_json"].get<std::string>().size();
  EXPECT_LE(sent, kMaxSharePackageBytes);
  // The lower bound keeps the test near the edge. Without it a much smaller page would pass too
  // and say nothing about the limit.
  EXPECT_GT(sent, kMaxSharePackageBytes - 8192);
  EXPECT_EQ(ok(b, "open_share", {{"shareId", made["url"]}, {"password", ""}})["content"].get<std::string>().size(), fits);
  const std::size_t before = uploads();
  ASSERT_EQ(before, 1u);

  // 4096 more body bytes become about 5461 in Base64, which puts the payload alone about 1024
  // bytes over the limit, whatever the package adds around it.
  Page over = a.page("Over", "general", std::string(fits + 4096, 'a'));
  // Both ways of creating are tried with the same arguments; the passwordless command does not
  // read the password.
  for (const char* name : {"create_passwordless_page_share", "create_page_share"}) {
    json args = {{"path", over.path}, {"password", kCode}, {"expiresHours", 0}, {"burnAfterReading", false}};
    EXPECT_EQ(error(a, name, args),
              R"({"InvalidPackage":"this share is 16.1 MB once sealed and a share opens only up to 16 MB: it was not uploaded"})");
  }
  // The count is still the one upload of the page that fitted, so both refusals came before a
  // request was sent.
  EXPECT_EQ(uploads(), before);
}

TEST_F(Sharing, SealedExpiryBurnAndGoneSharesWriteNothing) {
  Page page = a.page("Short", "general", "body");
  json made = ok(a, "create_page_share",
                 {{"path", page.path}, {"password", kCode}, {"expiresHours", 1}, {"burnAfterReading", false}});
  // Whatever follows '#' in a link is dropped for a preview, which needs no code.
  json preview = ok(b, "preview_share", {{"shareId", made["url"].get<std::string>() + "#ignored"}});
  EXPECT_EQ(preview["id"], made["id"]);
  EXPECT_EQ(preview["share_type"], "page");
  EXPECT_EQ(preview["expired"], false);
  clock->advance(std::chrono::hours(1));  // the sealed expiry itself still opens
  EXPECT_EQ(ok(b, "open_share", {{"shareId", made["id"]}, {"password", kCode}})["content"], "body");
  // One second past the expiry is enough, so the limit itself is inclusive. The test service's
  // clock was not moved and it still hands the share out: here it is the expiry inside the package
  // that refuses the open. A preview still answers and marks the share as expired.
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(error(b, "open_share", {{"shareId", made["id"]}, {"password", kCode}}), R"("Expired")");
  EXPECT_EQ(ok(b, "preview_share", {{"shareId", made["id"]}})["expired"], true);

  json burn = ok(a, "create_passwordless_page_share", {{"path", page.path}, {"expiresHours", 0}, {"burnAfterReading", true}});
  // Burning is asked of the service through the query of the upload.
  EXPECT_EQ(service.requests().back()["path"], "/api/v1/shares?burn=true");
  EXPECT_TRUE(ok(b, "open_share", {{"shareId", burn["url"]}, {"password", ""}}).is_object());
  EXPECT_EQ(error(b, "open_share", {{"shareId", "Nope1"}, {"password", kCode}}), R"({"InvalidPackage":"share not found"})");
  // Taken here to show that the next two calls are refused before any request: a link that ends in
  // '#' with an empty password gives no code at all, and a link that ends in '/' gives no id.
  const std::size_t before = service.requests().size();
  EXPECT_EQ(error(b, "open_share", {{"shareId", made["id"].get<std::string>() + "#"}, {"password", ""}}),
            R"({"InvalidPackage":"this share needs its access code"})");
  EXPECT_EQ(error(b, "preview_share", {{"shareId", "https://s.example/x/"}}),
            R"({"InvalidPackage":"invalid share ID format"})");
  EXPECT_EQ(service.requests().size(), before);
  EXPECT_EQ(b.page_files(), 0u);
}

// The service serves a burn-after-reading share once. This device keeps what it fetched, so a
// mistyped code, the preview before the open and an import tried again cost no second fetch;
// once four later shares have pushed it out, the service's answer says what happened to it.
TEST_F(Sharing, ABurnAfterReadingShareIsFetchedOnceForEveryOpenOnThisDevice) {
  Page page = a.page("Once", "general", "read me once");
  // Kept apart because the same arguments later create the shares that push this one out.
  const json burn_args = {{"path", page.path}, {"password", kCode}, {"expiresHours", 0}, {"burnAfterReading", true}};
  json burn = ok(a, "create_page_share", burn_args);
  const json id = burn["id"];
  // The preview makes the one fetch and the package is kept. The wrong code after it costs
  // nothing, and both opens, by id and by link, read the kept copy.
  EXPECT_EQ(ok(b, "preview_share", {{"shareId", id}})["title"], "Once");
  EXPECT_EQ(error(b, "open_share", {{"shareId", id}, {"password", "tr0ub4dor&4"}}), R"("Decryption")");
  EXPECT_EQ(ok(b, "open_share", {{"shareId", id}, {"password", kCode}})["content"], "read me once");
  EXPECT_EQ(ok(b, "open_share", {{"shareId", burn["url"]}, {"password", kCode}})["content"], "read me once");
  EXPECT_EQ(fetches(id), 1u);

  // Another device, which never fetched it, finds it gone like an expired share.
  KeptShares other_device;
  const ShareServiceOptions options = share_service_options();
  EXPECT_EQ(open_share(id.get<std::string>(), kCode, options, other_device).error(), core::ShareError::expired());
  json expiring = ok(a, "create_page_share",
                     {{"path", page.path}, {"password", kCode}, {"expiresHours", 1}, {"burnAfterReading", false}});
  // Moves the service's clock three hours on while the local one stands still, so the share of one
  // hour is expired for the service alone. It hands out no package then, and so the preview fails
  // as well instead of answering with an expired flag.
  service.set_now(static_cast<double>(clock->now().secs + 3 * 3600));
  EXPECT_EQ(error(b, "open_share", {{"shareId", expiring["id"]}, {"password", kCode}}), R"("Expired")");
  EXPECT_EQ(error(b, "preview_share", {{"shareId", expiring["id"]}}), R"("Expired")");

  // Each round creates and previews a new share, so kCapacity of them fill the store and push out
  // the first. The next open of that one has to ask the service again.
  for (std::size_t i = 0; i < KeptShares::kCapacity; ++i)
    ok(b, "preview_share", {{"shareId", ok(a, "create_page_share", burn_args)["id"]}});
  const std::string gone = R"({"OpenedAlready":"this share was opened already and is gone from the service"})";
  // The same burnt share reads differently by device: this one fetched it before and is told that
  // it was opened already, while the other device was told that it had expired.
  EXPECT_EQ(error(b, "open_share", {{"shareId", id}, {"password", kCode}}), gone);
  EXPECT_EQ(error(b, "preview_share", {{"shareId", id}}), gone);
  EXPECT_EQ(fetches(id), 4u);  // one each for the two devices and the two answers above
  EXPECT_EQ(b.page_files(), 0u);
}

// While the service holds the fetch of share S, an open of share T answers; a second open of S
// waits for the one fetch under way.
TEST_F(Sharing, AHeldFetchHoldsOnlyItsShareAndTwoOpensOfItMakeOneFetch) {
  Page page = a.page("Twice", "general", "both see this");
  Page other = a.page("Other", "general", "seen meanwhile");
  auto share = [&](const Page& p) {
    return ok(a, "create_page_share", {{"path", p.path}, {"password", kCode}, {"expiresHours", 0}, {"burnAfterReading", true}});
  };
  const std::string s = share(page)["id"];
  const std::string t = share(other)["id"];
  // Set before any open starts, so the first fetch of this share is sure to be caught.
  service.hold("/api/v1/shares/" + s);
  KeptShares device;
  const ShareServiceOptions options = share_service_options();
  // Captures `device` and `options` by reference, so both must outlive the threads below. The
  // futures are declared later and are destroyed first, and a future from std::async waits for its
  // thread when destroyed.
  auto open = [&](const std::string& id) { return open_share(id, kCode, options, device); };
  // launch::async asks for a thread of its own. With the default policy the call might not start
  // until get(), and nothing would be held.
  auto first = std::async(std::launch::async, open, s);
  // Waits until the first fetch has reached the service, so the second open is sure to come while
  // it is under way.
  ASSERT_TRUE(service.wait_held());
  auto second = std::async(std::launch::async, open, s);
  auto meanwhile = std::async(std::launch::async, open, t);
  // Both observations are stored first and asserted after release(). An ASSERT that returned while
  // the fetch was held would leave the futures' destructors waiting for it.
  const bool answered = meanwhile.wait_for(testing::kWaitLimit) == std::future_status::ready;
  // A wait of zero just asks for the state: the first open must still be unfinished, or the answer
  // for the other share would not prove that it overtook a held fetch.
  const bool s_under_way = first.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  service.release();
  ASSERT_TRUE(answered && s_under_way) << "the open of another share waited for the held fetch";
  auto opened_t = meanwhile.get();
  ASSERT_TRUE(opened_t) << opened_t.error().variant();
  EXPECT_EQ(json::parse(*opened_t)["content"], "seen meanwhile");
  for (auto* f : {&first, &second}) {
    auto opened = f->get();
    ASSERT_TRUE(opened) << opened.error().variant();
    EXPECT_EQ(json::parse(*opened)["content"], "both see this");
  }
  // The share burns after one reading, so a second fetch would have failed one of the two opens;
  // the count confirms that there was none.
  EXPECT_EQ(fetches(json(s)), 1u);
}

TEST_F(Sharing, CreationFailuresComeInStepOrderAndUploadNothing) {
  Page page = a.page("P", "general", ":::secret[Bank]\nuser: me\n:::\n");
  // The password is too short on purpose. With a missing page as well, the answer is PageNotFound,
  // which shows that the page is looked up before the code is checked.
  const json base = {{"password", "1234567"}, {"expiresHours", 0}, {"burnAfterReading", false}};
  json missing = base;
  missing["path"] = "nope.md";
  EXPECT_EQ(error(a, "create_page_share", missing), R"({"PageNotFound":"nope.md"})");
  json short_code = base;
  short_code["path"] = page.path;
  EXPECT_EQ(error(a, "create_page_share", short_code), R"("PasswordTooShort")");
  json prefix = base;
  prefix["path"] = page.path;
  prefix["password"] = kCode;
  // "Ban" is the beginning of the existing label "Bank": a label has to match as a whole.
  prefix["secretLabel"] = "Ban";
  EXPECT_EQ(error(a, "create_secret_share", prefix), R"({"SecretNotFound":"Ban"})");

  // A block that does not open under this vault's key is never shared as its sealed text.
  auto foreign = seal_secret_blocks(":::secret[Other]\nk: v\n:::\n", std::vector<std::uint8_t>(32, 1));
  ASSERT_TRUE(foreign);
  // Written without passing a key, so the page holds a block already sealed under a key that is
  // not this vault's.
  auto odd = testing::write_new_page(a.dir.root(), "Odd", "general", "intro\n" + *foreign);
  ASSERT_TRUE(odd);
  json sealed_page = base;
  sealed_page["path"] = odd->stored.path;
  sealed_page["password"] = kCode;
  EXPECT_EQ(error(a, "create_page_share", sealed_page),
            R"({"Encryption":"a secret block of this page could not be opened"})");
  sealed_page["secretLabel"] = "Other";
  // Naming the block gives the same error as sharing the whole page, so a block that does not open
  // is not reported as missing.
  EXPECT_EQ(error(a, "create_secret_share", sealed_page),
            R"({"Encryption":"a secret block of this page could not be opened"})");
  EXPECT_EQ(uploads(), 0u);

  // Takes away the credential that the Vault constructor stored; everything else about this share
  // is valid, so the missing sign-in is what gets reported.
  ASSERT_TRUE(core::update_config(a.dir.root(), [](core::VaultConfig& c) { c.account_credential.reset(); }));
  EXPECT_EQ(error(a, "create_passwordless_page_share", {{"path", page.path}, {"expiresHours", 0}, {"burnAfterReading", false}}),
            R"({"Server":"not signed in to the hosted service"})");
  // Open but locked, and not open at all.
  auto locked_vault = std::make_shared<VaultState>();
  ASSERT_TRUE(locked_vault->set_root(a.dir.root()));
  // Both kinds of vault give the same answer. short_code still has the password that is too short,
  // so VaultLocked here also shows that the lock is checked before the code.
  for (auto& v : {locked_vault, std::make_shared<VaultState>()}) {
    auto r = std::make_shared<StateRegistry>();
    r->manage(v, "sorvel_lib::commands::crypto::VaultState");
    r->manage(a.search, "sorvel_lib::commands::search::SearchState");
    r->manage(a.git, "sorvel_lib::commands::git::GitState");
    EXPECT_EQ(testing::call_command(table, rt, "create_page_share", short_code, r).json, R"("VaultLocked")");
    EXPECT_EQ(testing::call_command(table, rt, "import_shared_secret",
                                    {{"label", "L"}, {"fields", json::array()}, {"folder", "general"}}, r)
                  .json,
              R"("VaultLocked")");
  }
  // The two pages are "P" and "Odd", both written by the test, so the refused imports added none.
  EXPECT_EQ(a.page_files(), 2u);
  EXPECT_EQ(uploads(), 0u);
}

TEST_F(Sharing, EmailRegistrationFollowsTheServiceAnswer) {
  EXPECT_EQ(ok(a, "get_email_state", json::object()), json::parse("[null,false]"));
  // Registering stores the address at once but unverified, as the next line shows.
  EXPECT_TRUE(ok(a, "register_email", {{"email", "me@x.org"}}).is_null());
  EXPECT_EQ(ok(a, "get_email_state", json::object()), json::parse(R"(["me@x.org",false])"));
  EXPECT_EQ(error(a, "verify_email", {{"email", "me@x.org"}, {"code", "000000x"}}),
            R"({"Server":"400 Bad Request: invalid verification code"})");
  // The code is read from the test service's own state, as no mail is involved.
  const std::string code = service.state()["codes"]["me@x.org"];
  EXPECT_TRUE(ok(a, "verify_email", {{"email", "me@x.org"}, {"code", code}}).is_null());
  EXPECT_EQ(ok(a, "get_email_state", json::object()), json::parse(R"(["me@x.org",true])"));
  auto verify = service.requests().back();
  EXPECT_EQ(verify["path"], "/api/v1/verify");
  // Parsed in order because the sequence of the keys in the body is part of the check.
  auto body = core::parse_ordered_json(verify["body"].get<std::string>());
  ASSERT_TRUE(body);
  std::vector<std::string> keys;
  for (auto& [k, _] : body->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"device_id", "email", "code"}));
  EXPECT_EQ((*body)["device_id"].get<std::string>().size(), 32u);
  // The vault does hold a credential at this point, so its absence from the headers shows that
  // verification does not send it.
  for (auto& h : verify["headers"]) EXPECT_NE(h[0], "Authorization");
  // The fault applies to one request: the registration after it goes through.
  service.fault(503, "busy", "text/plain");
  EXPECT_EQ(error(a, "register_email", {{"email", "other@x.org"}}), R"({"Server":"503 Service Unavailable: busy"})");
  // Registering the same address again takes back its verified state, so the flag is false once
  // more.
  EXPECT_TRUE(ok(a, "register_email", {{"email", "me@x.org"}}).is_null());
  EXPECT_EQ(ok(a, "get_email_state", json::object()), json::parse(R"(["me@x.org",false])"));

  // The two commands report a closed vault in different forms: get_email_state answers with plain
  // text of its own, while register_email passes on the sharing error VaultLocked.
  auto closed = std::make_shared<StateRegistry>();
  closed->manage(std::make_shared<VaultState>(), "sorvel_lib::commands::crypto::VaultState");
  EXPECT_EQ(testing::call_command(table, rt, "get_email_state", json::object(), closed).json, R"("vault is locked")");
  EXPECT_EQ(testing::call_command(table, rt, "register_email", {{"email", "e@x"}}, closed).json, R"("VaultLocked")");
}

TEST_F(Sharing, ServerCheckListsNoSharesAndTheOfferedUpdate) {
  // The server's handler captures this by reference, so assigning to it changes the next reply.
  int status = 200;
  testing::ScriptedHttpServer updates([&](const testing::ScriptedRequest&) {
    testing::ScriptedReply r;
    r.status = status;
    r.reason = status == 200 ? "OK" : status == 204 ? "No Content" : "Internal Server Error";
    if (status == 200)
      r.body = R"({"version":"99.0.0","notes":"New things","pub_date":"2026-01-01T00:00:00Z","url":"https://x/u","signature":"s"})";
    return r;
  });
  ShareServiceOptions o = share_service_options();
  // The endpoint is a template whose placeholders are filled in by the update check; the scripted
  // server ignores the path and answers any request.
  o.update_endpoint = updates.base() + "/api/v1/updates/{{target}}/{{arch}}";
  set_share_service_options(o);
  // Compared as text, which also fixes the order of the keys. The check reads no state, so it
  // works with no vault.
  EXPECT_EQ(call_without_vault("check_server", json::object()).json,
            R"({"shares":[],"update":{"version":"99.0.0","notes":"New things"}})");
  // A 204 means that there is no update. That is a success with a null, unlike the 500 below,
  // which fails the command.
  status = 204;
  EXPECT_EQ(call_without_vault("check_server", json::object()).json, R"({"shares":[],"update":null})");
  status = 500;
  IpcAnswer failed = call_without_vault("check_server", json::object());
  EXPECT_FALSE(failed.ok);
  // The failure is a plain JSON string, not an object with a variant, since it does not come from
  // the sharing errors.
  EXPECT_TRUE(json::parse(failed.json).is_string()) << failed.json;
}

}  // namespace
}  // namespace sorvel::commands
