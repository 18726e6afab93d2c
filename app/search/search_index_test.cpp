#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "app/commands/search_commands.h"
#include "app/pages/test_vault.h"
#include "app/search/index_follow.h"
#include "app/search/indexing.h"
#include "app/search/run_search.h"
#include "app/search/search_engine.h"
#include "app/search/search_state.h"
#include "app/search/search_text.h"
#include "core/util/log.h"
#include "quernix/indexer/index_writer.h"
#include "tests/wait.h"

namespace sorvel {
namespace {
namespace fs = std::filesystem;
using testing::TempVault;

SearchDoc doc(std::string id, std::string title, std::string content, std::string folder = "notes",
              std::string labels = "") {
  SearchDoc d;
  d.page_id = id;
  d.title = std::move(title);
  d.content = std::move(content);
  d.folder = folder;
  d.path = folder + "/" + id + ".md";
  d.secret_labels = labels;
  d.has_secrets = !labels.empty();
  return d;
}

class SearchIndex : public ::testing::Test {
 protected:
  TempVault vault;
  SearchState state;

  void SetUp() override { ASSERT_TRUE(open_search_index(vault.root(), state)); }
  SearchEngine& engine() { return *state.engine; }
  void add(const SearchDoc& d) { ASSERT_TRUE(reindex_page(engine(), d)); }

  std::vector<std::string> ids(std::string_view q, SearchScope scope = SearchScope::all(),
                               std::size_t limit = 10) {
    auto hits = run_search(engine(), q, scope, limit);
    EXPECT_TRUE(hits) << hits.error().message();
    std::vector<std::string> out;
    if (hits)
      for (const auto& h : *hits) out.push_back(h.page_id);
    return out;
  }
  fs::path index_dir() const { return vault.root() / ".zuzovidodod" / "index"; }
  // Removed as another program would: the reader's own reload may make its lock file in the
  // folder meanwhile, so the removal is repeated until the folder is gone.
  void remove_index_dir() {
    ASSERT_TRUE(testing::wait_until([&] {
      std::error_code ec;
      fs::remove_all(index_dir(), ec);
      return !fs::exists(index_dir());
    }));
  }
  // Once `count` callers have queued their change behind the pass the test holds back.
  bool queued(std::size_t count) {
    return testing::wait_until([&] {
      std::lock_guard lock(state.queue.mutex);
      return state.queue.waiting.size() == count;
    });
  }
};

using Ids = std::vector<std::string>;

TEST_F(SearchIndex, OpeningCreatesAnEmptyIndexAndKeepsItsDocumentsNextTime) {
  EXPECT_TRUE(fs::exists(index_dir() / "meta.json"));
  EXPECT_EQ(fs::status(index_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  add(doc("a", "Alpha", "kept text"));
  SearchState again;
  ASSERT_TRUE(open_search_index(vault.root(), again));
  auto hits = run_search(*again.engine, "kept text", SearchScope::all(), 5);
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->size(), 1u);
}

TEST_F(SearchIndex, WritesKeepOneDocumentPerPage) {
  add(doc("a", "Alpha", "first words"));
  add(doc("a", "Alpha", "second words"));
  EXPECT_EQ(ids("words"), Ids{"a"});
  EXPECT_EQ(ids("first"), Ids{});
  ASSERT_TRUE(remove_page_from_index(engine(), "a"));
  EXPECT_EQ(ids("second"), Ids{});
  ASSERT_TRUE(remove_page_from_index(engine(), "no-such-page"));

  std::vector<Page> batch(3);
  for (int i = 0; i < 3; ++i) {
    batch[i].meta.id = i == 2 ? "p0" : "p" + std::to_string(i);
    batch[i].meta.title = "Batch " + std::to_string(i);
    batch[i].path = "b" + std::to_string(i) + ".md";
  }
  batch_index_pages(batch, state);  // p0 twice: the later one stays
  EXPECT_EQ(ids("batch", SearchScope::all(), 10).size(), 2u);
  EXPECT_EQ(ids("2"), Ids{"p0"});

  ASSERT_TRUE(rebuild_index_from_pages(engine(), {}));
  EXPECT_EQ(ids("batch"), Ids{});
}

TEST_F(SearchIndex, WithoutAnOpenIndexTheLoggingWritersDoNothing) {
  SearchState closed;
  log::LogCapture logs;
  Page p;
  p.meta.id = "x";
  index_page_logged(p, closed);
  batch_index_pages({p}, closed);
  unindex_page_logged(closed, "x");
  EXPECT_TRUE(logs.records().empty());
}

TEST_F(SearchIndex, AnotherWriterHoldingTheLockIsLoggedAndTheIndexKept) {
  auto holder = quernix::IndexWriter::open(engine().index);
  ASSERT_TRUE(holder);
  log::LogCapture logs;
  Page p;
  p.meta.id = "x";
  p.meta.title = "Locked out";
  index_page_logged(p, state);
  EXPECT_TRUE(logs.contains("Search index update failed for 'Locked out': index error: failed to create writer: "));
  // Opening again while the lock is held is no damage: nothing is deleted or rebuilt.
  SearchState other;
  ASSERT_TRUE(open_search_index(vault.root(), other));
  EXPECT_FALSE(logs.contains("Search index corrupted"));
}

// Re-indexes from many threads at once share passes, and each caller's page is searchable
// (its previous document gone) when its call returns. The first round is held back behind the
// search lock until every thread has queued, so at least that round is one pass for all.
TEST_F(SearchIndex, ConcurrentReindexesShareAPassAndAreSearchableOnReturn) {
  constexpr int kThreads = 8, kRounds = 6;
  std::vector<std::string> failures[kThreads];
  std::vector<std::thread> threads;
  {
    auto held = state.mutex.lock();
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        const std::string id = "page" + std::to_string(t);
        for (int r = 0; r < kRounds; ++r) {
          const std::string word = std::string("thread") + char('a' + t) + "round" + char('a' + r);
          if (auto done = reindex_page_grouped(state, doc(id, "Shared", word + " common")); !done) {
            failures[t].push_back(done.error().message());
            continue;
          }
          auto lock = state.mutex.lock();
          auto now = run_search(engine(), word, SearchScope::all(), 5);
          if (!now || now->size() != 1 || (*now)[0].page_id != id)
            failures[t].push_back(word + " not found on return");
          if (r > 0) {
            const std::string before = std::string("thread") + char('a' + t) + "round" + char('a' + r - 1);
            if (auto old = run_search(engine(), before, SearchScope::all(), 5); !old || !old->empty())
              failures[t].push_back(before + " still found");
          }
        }
      });
    ASSERT_TRUE(queued(kThreads));
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], std::vector<std::string>{}) << "thread " << t;
  const auto passes = grouped_passes_run(state);
  EXPECT_GE(passes, 1u);
  EXPECT_LE(passes, 1u + kThreads * (kRounds - 1));
  EXPECT_EQ(ids("common", SearchScope::all(), 100).size(), std::size_t(kThreads));
}

// A removal queued after a re-index of the same page is applied after it, also when both wait
// in one pass: the page is gone, as the page deletion routes rely on.
TEST_F(SearchIndex, ARemovalQueuedAfterAReindexLeavesThePageOut) {
  add(doc("p", "Page", "before"));
  QueuedIndexChange reindexed = queue_reindex(state, doc("p", "Page", "after"));
  QueuedIndexChange removed = queue_unindex(state, "p");
  ASSERT_TRUE(reindexed.wait());
  ASSERT_TRUE(removed.wait());
  EXPECT_EQ(grouped_passes_run(state), 1u);
  EXPECT_EQ(ids("after"), Ids{});
  EXPECT_EQ(ids("before"), Ids{});
}

// A pass that fails gives its error to every caller in it, and the index keeps what it had.
// The failure is another writer holding the index's writer lock while the pass opens its own.
TEST_F(SearchIndex, AFailedPassReportsItsErrorToEachCallerInIt) {
  add(doc("kept", "Kept", "before"));
  constexpr int kCallers = 4;
  std::vector<SearchResult<void>> results(kCallers);
  std::vector<std::thread> threads;
  std::optional<quernix::IndexWriter> holder;
  {
    auto held = state.mutex.lock();
    auto other = quernix::IndexWriter::open(engine().index);
    ASSERT_TRUE(other);
    holder.emplace(std::move(*other));
    for (int i = 0; i < kCallers; ++i)
      threads.emplace_back([&, i] {
        results[i] = reindex_page_grouped(state, doc("new" + std::to_string(i), "New", "after"));
      });
    ASSERT_TRUE(queued(kCallers));
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(grouped_passes_run(state), 1u);
  for (int i = 0; i < kCallers; ++i) {
    ASSERT_FALSE(results[i]) << "caller " << i;
    EXPECT_TRUE(results[i].error().message().starts_with("index error: failed to create writer: "))
        << results[i].error().message();
  }
  EXPECT_EQ(ids("after"), Ids{});
  EXPECT_EQ(ids("before"), Ids{"kept"});

  holder.reset();
  ASSERT_TRUE(unindex_page_grouped(state, "kept"));
  EXPECT_EQ(ids("before"), Ids{});
  SearchState closed;
  auto none = reindex_page_grouped(closed, doc("x", "X", "y"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, SearchError::Kind::VaultNotOpen);
}

TEST_F(SearchIndex, DamagedIndexesAreRebuiltFromThePages) {
  vault.write("notes/one.md", testing::page_text("p1", "Rebuilt page", "findable words", "folder: notes\n"));
  vault.write("notes/bad.md", "no front matter here");
  add(doc("old", "Stale", "stale document"));

  struct Damage {
    const char* name;
    std::function<void(const fs::path&)> apply;
  };
  const Damage damages[] = {
      {"meta.json unreadable", [](const fs::path& d) { std::ofstream(d / "meta.json") << "{not json"; }},
       {"meta.json deleted",
       [](const fs::path& d) { fs::remove(d / "meta.json"); }},
      {"segment file truncated",
       [](const fs::path& d) {
         for (const auto& e : fs::directory_iterator(d))
           if (e.path().extension() == ".idx") fs::resize_file(e.path(), 3);
       }},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    state.engine.reset();
    damage.apply(index_dir());
    log::LogCapture logs;
    ASSERT_TRUE(open_search_index(vault.root(), state));
    EXPECT_EQ(ids("findable"), Ids{"p1"});
    EXPECT_EQ(ids("stale"), Ids{});
    EXPECT_TRUE(logs.contains("Search index corrupted, rebuilding: index error: failed to open index: ") ||
                logs.contains("Search index corrupted, rebuilding: index error: failed to create reader: "));
    EXPECT_TRUE(logs.contains("Search index rebuilt with 1 pages"));
    add(doc("old", "Stale", "stale document"));
  }
}

// Every file of the open index truncated under it: the next page write rebuilds the index from
// the pages and is then tried again, so that page and every older one are found, and so does the
// next search once the reader found the damage. A failure of another kind rebuilds nothing.
TEST_F(SearchIndex, AnIndexDamagedWhileOpenIsRebuiltByTheNextWriteOrSearch) {
  auto truncate_all = [&] {
    for (const auto& e : fs::directory_iterator(index_dir()))
      if (e.is_regular_file() && !e.path().filename().string().starts_with("."))
        fs::resize_file(e.path(), 0);
  };
  auto write_page = [&](const std::string& id) {
    vault.write("notes/" + id + ".md",
                testing::page_text(id, "Page " + id, "shared words", "folder: notes\n"));
    auto page = read_page_file(vault.root(), "notes/" + id + ".md");
    ASSERT_TRUE(page);
    index_page_logged(*page, state);
  };
  for (int i = 0; i < 3; ++i) write_page("old" + std::to_string(i));
  auto found = [&] {
    auto hits = search_pages(state, "shared", SearchScope::all(), true, 100);
    EXPECT_TRUE(hits) << hits.error().message();
    std::set<std::string> out;
    if (hits)
      for (const auto& h : *hits) out.insert(h.page_id);
    return out;
  };
  ASSERT_EQ(found().size(), 3u);

  {
    log::LogCapture logs;
    truncate_all();
    write_page("new");
    EXPECT_TRUE(logs.contains("Search index corrupted, rebuilding: ")) << "no rebuild";
    EXPECT_FALSE(logs.contains("Search index update failed"));
    EXPECT_EQ(found(), (std::set<std::string>{"old0", "old1", "old2", "new"}));
  }
  {
    // A page that reached the disk only: the search that follows the reader's finding of the
    // damage rebuilds the index from the pages, so it finds that page too.
    vault.write("notes/unindexed.md",
                testing::page_text("unindexed", "Unindexed", "shared words", "folder: notes\n"));
    log::LogCapture logs;
    truncate_all();
    ASSERT_TRUE(testing::wait_until([&] {
      auto guard = state.mutex.lock();
      return state.engine->reload_found_damage->load();
    }));
    EXPECT_EQ(found(), (std::set<std::string>{"old0", "old1", "old2", "new", "unindexed"}));
    EXPECT_TRUE(logs.contains("Search index corrupted, rebuilding: "));
  }
  {
    // Another writer holding the index is no damage: the write fails and nothing is rebuilt.
    auto holder = quernix::IndexWriter::open(engine().index);
    ASSERT_TRUE(holder);
    log::LogCapture logs;
    write_page("locked");
    EXPECT_TRUE(logs.contains("Search index update failed for 'Page locked'"));
    EXPECT_FALSE(logs.contains("rebuilding"));
  }
}

// The index is a cache of the pages: removed, it comes back from them, whether the vault is
// opened onto the missing folder or a write finds the folder gone while the vault is open.
TEST_F(SearchIndex, ARemovedIndexFolderIsRebuiltFromThePages) {
  constexpr std::size_t kPages = 20;
  for (std::size_t i = 0; i < kPages; ++i) {
    const std::string id = "p" + std::to_string(i);
    vault.write("notes/" + id + ".md",
                testing::page_text(id, "Page " + id, "shared words", "folder: notes\n"));
  }
  auto found = [&] { return ids("shared", SearchScope::all(), 100).size(); };
  {
    state.engine.reset();
    remove_index_dir();
    log::LogCapture logs;
    ASSERT_TRUE(open_search_index(vault.root(), state));
    EXPECT_EQ(found(), kPages);
    EXPECT_TRUE(logs.contains("Search index rebuilt with 20 pages"));
    EXPECT_FALSE(logs.contains("corrupted"));
  }
  struct Write {
    const char* name;
    std::function<void()> run;
    std::size_t found_after;
  };
  const Write writes[] = {
      {"a page indexed",
       [&] {
         vault.write("notes/new.md",
                     testing::page_text("new", "New", "shared words", "folder: notes\n"));
         auto page = read_page_file(vault.root(), "notes/new.md");
         ASSERT_TRUE(page);
         index_page_logged(*page, state);
       },
       kPages + 1},
      {"a page removed",
       [&] {
         fs::remove(vault.root() / "notes/new.md");
         unindex_page_logged(state, "new");
       },
       kPages},
      {"pages indexed in a batch",
       [&] {
         auto page = read_page_file(vault.root(), "notes/p0.md");
         ASSERT_TRUE(page);
         batch_index_pages({*page}, state);
       },
       kPages},
      {"the rebuild command",
       [&] { ASSERT_TRUE(replace_index_content(state, collect_indexed_pages(vault.root()))); },
       kPages},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.name);
    // The last pass drops its writer (merges, file clean-up) under the search lock after its
    // callers returned: the folder is removed once that is done.
    { auto settled = state.mutex.lock(); }
    remove_index_dir();
    log::LogCapture logs;
    w.run();
    EXPECT_FALSE(logs.contains("failed")) << w.name;
    EXPECT_TRUE(fs::exists(index_dir() / "meta.json"));
    EXPECT_EQ(found(), w.found_after);
    // The new index takes the next write as usual.
    ASSERT_TRUE(reindex_page_grouped(state, doc("extra", "Extra", "other words")));
    ASSERT_TRUE(unindex_page_grouped(state, "extra"));
  }
  // A vault without pages still just gets its empty index.
  testing::TempVault empty;
  SearchState other;
  log::LogCapture logs;
  ASSERT_TRUE(open_search_index(empty.root(), other));
  EXPECT_FALSE(logs.contains("rebuilt"));
}

TEST_F(SearchIndex, AFolderThatCannotHoldTheIndexIsReportedAndLeftAlone) {
  close_search_index(state);
  fs::remove_all(index_dir());
  { std::ofstream(index_dir()) << "a file where the index folder belongs"; }
  SearchState other;
  auto r = open_search_index(vault.root(), other);
  ASSERT_FALSE(r);
  EXPECT_FALSE(other.engine);
  EXPECT_TRUE(fs::is_regular_file(index_dir()));
}

TEST_F(SearchIndex, AnIndexFolderLinkedOutOfTheVaultIsRefusedAndNothingWrittenThere) {
  close_search_index(state);
  TempVault elsewhere;
  const fs::path outside = elsewhere.root() / "planted";
  fs::create_directories(outside);
  { std::ofstream(outside / "keep.txt") << "not the index's"; }
  fs::remove_all(index_dir());
  fs::create_directory_symlink(outside, index_dir());
  SearchState other;
  auto r = open_search_index(vault.root(), other);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("I/O error: the search index folder leads outside the vault"))
      << r.error().message();
  EXPECT_FALSE(other.engine);
  EXPECT_TRUE(fs::is_symlink(index_dir()));
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator{}), 1);
}

TEST_F(SearchIndex, QueriesAsTheUserTypesThem) {
  add(doc("title", "Kubernetes notes", "nothing else"));
  add(doc("body", "Other", "we run kubernetes at work"));
  add(doc("wifi", "Router", "the wi-fi password lives in a block"));
  add(doc("phrase", "Exact", "alpha beta gamma"));

  // The first letters of a title word find the page, and a title match ranks first.
  EXPECT_EQ(ids("kub"), (Ids{"title", "body"}));
  // A whole first word is required; the last word is a prefix in any field.
  EXPECT_EQ(ids("run kub"), Ids{"body"});
  EXPECT_EQ(ids("nothing kub"), Ids{"title"});
  // A hyphenated last word is a phrase whose last part is a prefix.
  EXPECT_EQ(ids("wi-f"), Ids{"wifi"});
  // Asterisks after a word mark it as begun, as without them; after a quoted phrase they are the
  // parser's phrase prefix.
  EXPECT_EQ(ids("gam*"), Ids{"phrase"});
  EXPECT_EQ(ids("beta gam**"), Ids{"phrase"});
  EXPECT_EQ(ids("\"alpha be\"*"), Ids{"phrase"});
  EXPECT_EQ(ids("--"), Ids{});
  EXPECT_EQ(ids("   "), Ids{});

  struct Whole {
    const char* q;
    Ids hits;
  };
  const Whole whole[] = {
      {"\"alpha beta\"", {"phrase"}},
      {"\"beta alpha\"", {}},
      {"title:router", {"wifi"}},
      {"alpha b", {}},  // a one-character last word goes to the parser whole: "b" is required
  };
  for (const auto& c : whole) {
    SCOPED_TRACE(c.q);
    EXPECT_EQ(ids(c.q), c.hits);
  }
  auto bad = run_search(engine(), "nosuchfield:x", SearchScope::all(), 5);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("query parse error: ")) << bad.error().message();
}

// A query's breadth is bounded through the vault's search as in the engine: 1,024 leaf clauses,
// a word counting once for each of the four fields it is searched in, and 64 KiB of text; beyond
// either, the parser's syntax error.
TEST_F(SearchIndex, QueriesBeyondTheParsersBoundsAreRefused) {
  std::string words256;
  for (int i = 0; i < 256; ++i) words256 += "w" + std::to_string(i) + " ";
  add(doc("all", "alpha", words256 + "tail"));
  add(doc("other", "beta", "w1 w2 tail"));
  // The last word is the one being typed: the parser gets the 256 words before it.
  EXPECT_EQ(ids(words256 + "tai"), Ids{"all"});
  auto wide = run_search(engine(), words256 + "title:alpha tai", SearchScope::all(), 5);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().message(),
            "query parse error: Syntax Error: the query has more than 1024 leaf clauses");

  // A word, then words of 255 letters (too long to be indexed) up to 64 KiB: searched; a byte
  // more is refused.
  std::string longest = "tail ";
  while (longest.size() + 256 <= 64 * 1024) longest += std::string(255, 'a') + " ";
  longest.resize(64 * 1024, 'a');
  EXPECT_EQ(ids(longest), Ids{});
  auto too_long = run_search(engine(), longest + "b", SearchScope::all(), 5);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(),
            "query parse error: Syntax Error: the query is 65537 bytes long, more than 65536");
}

TEST_F(SearchIndex, ScopesOfFoldersAndSecrets) {
  add(doc("work", "Plan", "quarterly plan", "work"));
  add(doc("sub", "Plan", "quarterly plan", "work/sub"));
  add(doc("sibling", "Plan", "quarterly plan", "workshop"));
  add(doc("secret", "Plan", "quarterly plan", "vault", "Bank"));

  auto sorted = [](Ids v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(ids("quarterly", SearchScope::in_folder("work"))), (Ids{"sub", "work"}));
  EXPECT_EQ(ids("quarterly", SearchScope::secrets_only()), Ids{"secret"});
  EXPECT_EQ(ids("bank", SearchScope::secrets_only()), Ids{"secret"});
  // The user's text stays inside its own clause: it cannot undo the secrets filter.
  EXPECT_EQ(ids("\"quarterly plan\"", SearchScope::secrets_only()), Ids{"secret"});
  auto escaped = run_search(engine(), "x) OR (quarterly:", SearchScope::secrets_only(), 10);
  if (escaped) {
    for (const auto& h : *escaped) EXPECT_EQ(h.page_id, "secret");
  }
}

// The folder is part of the query, not a filter over the best documents of the whole vault: a
// folder's one match is found however many better matches lie elsewhere, and each hit keeps the
// score it has without the scope.
TEST_F(SearchIndex, AFolderScopeFindsItsPagesBehindBetterMatchesElsewhere) {
  std::vector<SearchDoc> docs;
  for (int i = 0; i < 60; ++i)
    docs.push_back(doc("other" + std::to_string(i), "release release", "release notes", "other"));
  docs.push_back(doc("m", "Memory", "the release is due", "ai/memory/x"));
  docs.push_back(doc("sub", "Memory", "a release below", "ai/memory/x/sub"));
  docs.push_back(doc("xy", "Memory", "release next door", "ai/memory/xy"));
  docs.push_back(doc("up", "Memory", "release above", "ai/memory"));
  ASSERT_TRUE(rebuild_index_from_pages(engine(), docs));

  auto scores = [&](std::string_view q, const SearchScope& scope, std::size_t limit) {
    std::map<std::string, float> out;
    auto hits = run_search(engine(), q, scope, limit);
    EXPECT_TRUE(hits) << hits.error().message();
    if (hits)
      for (const auto& h : *hits) out[h.page_id] = h.score;
    return out;
  };
  const auto everywhere = scores("release", SearchScope::all(), 100);
  for (const char* q : {"release", "releas", "\"release\""}) {
    SCOPED_TRACE(q);
    const auto in_x = scores(q, SearchScope::in_folder("ai/memory/x"), 10);
    EXPECT_EQ(in_x.size(), 2u);
    EXPECT_TRUE(in_x.contains("m"));
    EXPECT_TRUE(in_x.contains("sub"));
    if (std::string_view(q) == "release") {
      for (const auto& [id, score] : in_x) EXPECT_EQ(score, everywhere.at(id)) << id;
    }
  }
  EXPECT_EQ(scores("release", SearchScope::in_folder("ai/memory/x"), 1).size(), 1u);
  EXPECT_EQ(scores("release", SearchScope::in_folder("ai/memory"), 10).size(), 4u);
  EXPECT_EQ(scores("release", SearchScope::in_folder("other"), 100).size(), 60u);
  EXPECT_TRUE(scores("release", SearchScope::in_folder("ai/mem"), 10).empty());
}

TEST_F(SearchIndex, HitsCarryTheStoredFieldsAndASnippet) {
  std::string content = std::string(300, 'x') + " the needle is here";
  add(doc("n", "Needle page", content));
  auto hits = run_search(engine(), "needle", SearchScope::all(), 5);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  const SearchHit& h = (*hits)[0];
  EXPECT_EQ(h.title, "Needle page");
  EXPECT_EQ(h.folder, "notes");
  EXPECT_EQ(h.path, "notes/n.md");
  EXPECT_EQ(h.snippet, build_snippet(content, "needle"));
  EXPECT_GT(h.score, 0.0F);
  std::string json = h.to_json();
  EXPECT_TRUE(json.starts_with("{\"page_id\":\"n\",\"title\":\"Needle page\",\"snippet\":")) << json;
  SearchHit odd = h;
  odd.score = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(odd.to_json().ends_with(",\"score\":null}"));
  odd.score = 0.1F;
  EXPECT_TRUE(odd.to_json().ends_with(",\"score\":0.1}"));
}

TEST_F(SearchIndex, SearchPagesClampsTheLimitAndLeavesAgentMemoryOut) {
  for (int i = 0; i < 3; ++i) add(doc("mem" + std::to_string(i), "Topic", "topic topic topic", "ai/memory"));
  add(doc("page", "Other", "topic"));
  auto hits = search_pages(state, "topic", SearchScope::all(), false, 0);
  ASSERT_TRUE(hits);
  // Limit 0 is 1; of the best two documents, the memory pages are dropped.
  EXPECT_TRUE(hits->empty());
  hits = search_pages(state, "topic", SearchScope::all(), false, 2);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].page_id, "page");
  hits = search_pages(state, "topic", SearchScope::all(), true, 100000);
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->size(), 4u);

  SearchState closed;
  auto none = search_pages(closed, "topic", SearchScope::all(), true, 5);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "vault not open");
}

}  // namespace
}  // namespace sorvel
