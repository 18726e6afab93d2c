#include "app/commands/search_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>

#include "app/commands/folder_commands.h"
#include "app/commands/page_commands.h"
#include "app/commands/test_call.h"
#include "app/git/git_state.h"
#include "app/inbox/inbox_import.h"
#include "app/pages/test_vault.h"
#include "app/search/indexing.h"
#include "app/search/search_engine.h"
#include "app/search/search_state.h"
#include "app/vault/search_hooks.h"
#include "core/pages/text.h"
#include "core/util/json.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// An open vault with its key, the index opened the way the vault commands open it.
struct Open {
  testing::TempVault dir;
  std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>();
  VaultState v{clock};
  VaultServices s;
  Open() {
    s.git = std::shared_ptr<GitState>(new_git_state(nullptr, false));
    s.search = std::make_shared<SearchState>();
    s.hooks = search_vault_hooks(s.search, s.hooks);
    EXPECT_TRUE(v.set_root(dir.root()));
    EXPECT_TRUE(v.store_master_key(core::SecretBytes(std::vector<std::uint8_t>(32, 7))));
    fs::create_directories(dir.root() / ".zuzovidodod");
    EXPECT_TRUE(open_search_index(dir.root(), *s.search));
  }
  std::vector<SearchHit> find(std::string_view q, SearchScope scope = SearchScope::all()) {
    auto hits = search_pages(*s.search, q, scope, true, 100);
    EXPECT_TRUE(hits) << hits.error().message();
    return hits.value_or(std::vector<SearchHit>{});
  }
  std::set<std::string> paths(std::string_view q) {
    std::set<std::string> out;
    for (const auto& h : find(q)) out.insert(h.path);
    return out;
  }
  // Every hit names a page that is there.
  void expect_hits_exist(std::string_view q) {
    for (const auto& h : find(q)) EXPECT_TRUE(fs::is_regular_file(dir.root() / h.path)) << h.path;
  }
};

using Paths = std::set<std::string>;

TEST(VaultSearch, PageCommandsKeepTheIndexInStepWithThePages) {
  Open o;
  auto a = commands::create_page(o.v, o.s, "Apple pie", "recipes", "flour and butter");
  ASSERT_TRUE(a);
  EXPECT_EQ(o.paths("flour"), Paths{a->path});

  auto edited = commands::update_page(o.v, o.s, a->path, "sugar and eggs");
  ASSERT_TRUE(edited);
  EXPECT_EQ(o.paths("flour"), Paths{});
  EXPECT_EQ(o.paths("sugar"), Paths{a->path});

  auto moved = commands::move_page(o.v, o.s, a->path, "desserts");
  ASSERT_TRUE(moved);
  EXPECT_EQ(o.paths("sugar"), Paths{moved->path});

  ASSERT_TRUE(commands::update_title(o.v, o.s, moved->path, "Cherry tart"));
  EXPECT_EQ(o.paths("cherry"), Paths{moved->path});
  EXPECT_EQ(o.paths("apple"), Paths{});

  ASSERT_TRUE(commands::rename_folder(o.v, o.s, "desserts", "sweets"));
  o.expect_hits_exist("sugar");
  ASSERT_EQ(o.find("sugar").size(), 1u);
  EXPECT_EQ(o.find("sugar")[0].folder, "sweets");
  const std::string renamed = o.find("sugar")[0].path;

  auto trashed = commands::delete_page(o.v, o.s, renamed);
  ASSERT_TRUE(trashed);
  EXPECT_EQ(o.paths("sugar"), Paths{});
  auto restored = commands::trash_restore(o.v, o.s, trashed->id);
  ASSERT_TRUE(restored);
  EXPECT_EQ(o.paths("sugar"), Paths{restored->path});

  auto b = commands::create_page(o.v, o.s, "Bread", "baking/daily", "sourdough loaf");
  ASSERT_TRUE(b);
  ASSERT_TRUE(commands::delete_folder(o.v, o.s, "baking", "move_pages:sweets"));
  o.expect_hits_exist("sourdough");
  EXPECT_EQ(o.find("sourdough").size(), 1u);
  ASSERT_TRUE(commands::delete_folder(o.v, o.s, "sweets", "delete_pages"));
  EXPECT_EQ(o.paths("sourdough"), Paths{});
  EXPECT_EQ(o.paths("sugar"), Paths{});
}

// No value of any block shape of the shared table can be found or shown, whichever command
// wrote the page.
TEST(VaultSearch, SecretValuesAreNeverFoundNorShown) {
  std::ifstream in(std::string(SORVEL_SOURCE_DIR) + "/tests/fixtures/secret_blocks.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto table = core::parse_json(text);
  ASSERT_TRUE(table);
  Open o;
  int n = 0;
  for (const auto& c : (*table)["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    std::string body = c["body"];
    // A value word only this case holds, in every body line the redaction hides.
    const std::string word = "zq" + std::to_string(n++) + "value";
    std::string marked;
    std::multiset<std::string> kept;
    const std::string redacted = c["redacted"];
    for (auto line : core::split_lines(redacted)) kept.emplace(core::trim_unicode(line));
    std::vector<std::string> hidden;
    for (auto line : core::split_lines(body)) {
      std::string l(line);
      if (auto it = kept.find(std::string(core::trim_unicode(line))); it != kept.end()) {
        kept.erase(it);
      } else if (!core::trim_unicode(line).starts_with(":::")) {
        l += " " + word;
        hidden.push_back(l);
      }
      marked += l + "\n";
    }
    if (hidden.empty()) continue;
    auto created = commands::create_page(o.v, o.s, "Case", "cases", "visible words\n" + marked);
    ASSERT_TRUE(created) << created.error().message();
    auto check = [&](const char* how) {
      SCOPED_TRACE(how);
      EXPECT_TRUE(o.find(word).empty());
      EXPECT_TRUE(o.find(word.substr(0, 4)).empty());
      for (const auto& h : o.find("visible")) EXPECT_EQ(h.snippet.find(word), std::string::npos) << h.snippet;
    };
    check("create");
    auto saved = commands::update_page(o.v, o.s, created->path, "visible words\n" + marked + "more\n");
    ASSERT_TRUE(saved);
    check("save");
    auto moved = commands::move_page(o.v, o.s, saved->path, "moved");
    ASSERT_TRUE(moved);
    check("move");
    auto trashed = commands::delete_page(o.v, o.s, moved->path);
    ASSERT_TRUE(trashed);
    ASSERT_TRUE(commands::trash_restore(o.v, o.s, trashed->id));
    check("restore");
    ASSERT_TRUE(commands::delete_folder(o.v, o.s, "moved", "delete_pages"));

    // The same text dropped in the inbox, and the case's own body beside it (the marks can
    // change which lines open a block): imported by the watcher's import and indexed through
    // the vault's page hook, their values never found and the case's labels found.
    o.dir.write(".inbox/case.md", "---\nfolder: inbox\n---\nvisible words\n" + marked);
    o.dir.write(".inbox/labels.md", "---\nfolder: inbox\n---\nlabelled words\n" + body);
    const std::vector<std::uint8_t> key(32, 7);
    const InboxImportEnv env{o.dir.root(), key, o.s.hooks->index_page, nullptr, nullptr};
    for (const char* name : {"case.md", "labels.md"}) {
      import_inbox_file(o.dir.root() / ".inbox" / name, env);
      ASSERT_FALSE(fs::exists(o.dir.root() / ".inbox" / name)) << name << " not imported";
    }
    check("inbox");
    const auto labelled = o.paths("labelled");
    ASSERT_EQ(labelled.size(), 1u);
    for (const std::string label : c["labels"]) {
      const bool word = !label.empty() && std::ranges::all_of(label, [](unsigned char ch) { return std::isalnum(ch); });
      if (word) {
        EXPECT_TRUE(o.paths(label).contains(*labelled.begin())) << label;
      }
    }
    ASSERT_TRUE(commands::delete_folder(o.v, o.s, "inbox", "delete_pages"));
  }
}

// A lone carriage return ends a line for every reader of a page (the editor and the preview's
// Markdown reader take it so), so a block written with them is a block: sealed when the page
// is written, whichever road it took, kept out of the index, never found nor shown.
TEST(VaultSearch, ABlockBetweenLoneCarriageReturnsIsSealedAndHidden) {
  Open o;
  const std::string body = "visible words\r:::secret[r]\rtoken: zqlonecrvalue\r:::\rafter";
  auto check = [&](const std::string& path, const char* how) {
    SCOPED_TRACE(how);
    EXPECT_EQ(o.dir.read(path).find("zqlonecrvalue"), std::string::npos) << o.dir.read(path);
    EXPECT_NE(o.dir.read(path).find(":::secret[r]\renc:v1:"), std::string::npos);
    EXPECT_TRUE(o.find("zqlonecrvalue").empty());
    EXPECT_TRUE(o.find("zqlo").empty());
    const auto hits = o.find("visible");
    EXPECT_FALSE(hits.empty());
    for (const auto& h : hits)
      EXPECT_EQ(h.snippet.find("zqlonecr"), std::string::npos) << h.snippet;
  };
  auto created = commands::create_page(o.v, o.s, "Lone", "cr", body);
  ASSERT_TRUE(created) << created.error().message();
  check(created->path, "create");
  auto saved = commands::update_page(o.v, o.s, created->path, body + "\rmore");
  ASSERT_TRUE(saved);
  check(saved->path, "update");
  ASSERT_TRUE(commands::delete_folder(o.v, o.s, "cr", "delete_pages"));

  o.dir.write(".inbox/cr.md", body);
  const std::vector<std::uint8_t> key(32, 7);
  import_inbox_file(o.dir.root() / ".inbox/cr.md",
                    InboxImportEnv{o.dir.root(), key, o.s.hooks->index_page, nullptr, nullptr});
  const auto imported = o.paths("visible");
  ASSERT_EQ(imported.size(), 1u);
  check(*imported.begin(), "inbox");
}

TEST(VaultSearch, TheRebuildCommandWritesEveryReadablePage) {
  Open o;
  o.dir.write("a/one.md", testing::page_text("p1", "One", "alpha words", "folder: a\n"));
  o.dir.write("a/two.md", testing::page_text("p2", "Two", "beta words", "folder: a\n"));
  o.dir.write("a/broken.md", "no front matter");
  {
    auto lock = o.s.search->mutex.lock();  // as every writer of the engine holds it
    ASSERT_TRUE(reindex_page(*o.s.search->engine,
                             SearchDoc{"gone", "Gone", "words", "", "", "a", "a/gone.md", false}));
  }

  auto pages = collect_indexed_pages(o.dir.root());
  auto written = replace_index_content(*o.s.search, pages);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, 2u);
  EXPECT_EQ(o.paths("words"), (Paths{"a/one.md", "a/two.md"}));

  SearchState closed;
  auto r = replace_index_content(closed, pages);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "vault not open");
}

using testing::call_command;

TEST(VaultSearch, CommandsThroughTheDispatcher) {
  Open o;
  ASSERT_TRUE(commands::create_page(o.v, o.s, "Garden", "home", "tomatoes and beans"));
  commands::CommandTable table;
  ASSERT_TRUE(commands::register_search_commands(table));
  AsyncRuntime rt;
  auto states = std::make_shared<StateRegistry>();
  states->manage(o.s.search, "sorvel_lib::commands::search::SearchState");
  auto vault = std::shared_ptr<VaultState>(&o.v, [](VaultState*) {});
  states->manage(vault, "sorvel_lib::VaultState");

  auto search = [&](json scope) {
    return call_command(table, rt, "search_pages",
                {{"query", "tomat"}, {"scope", scope}, {"includeAiMemory", false}, {"limit", 5}}, states);
  };
  struct Case {
    json scope;
    bool ok;
    std::string text;  // the answer's start
  };
  const Case cases[] = {
      {"all", true, "[{\"page_id\":"},
      {json{{"all", nullptr}}, true, "[{"},
      {json{{"folder", "home"}}, true, "[{"},
      {json{{"folder", "elsewhere"}}, true, "[]"},
      {"secrets_only", true, "[]"},
      {"folder", false, "\"invalid args `scope` for command `search_pages`: invalid type: null, expected a string"},
      {json{{"folder", 3}}, false, "\"invalid args `scope` for command `search_pages`: invalid type: integer `3`"},
      {json{{"all", 1}}, false, "\"invalid args `scope` for command `search_pages`: invalid type: integer `1`"},
      {"everything", false, "\"invalid args `scope` for command `search_pages`: unknown variant `everything`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scope.dump());
    auto answer = search(c.scope);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_TRUE(answer.json.starts_with(c.text)) << answer.json;
  }

  auto rebuilt = call_command(table, rt, "rebuild_search_index", json::object(), states);
  EXPECT_TRUE(rebuilt.ok);
  EXPECT_EQ(rebuilt.json, "1");
}

}  // namespace
}  // namespace sorvel
